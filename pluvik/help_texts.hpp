#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::pluvik {

using Lines = std::vector<std::string>;

// How tables are drawn: line-drawing characters under a UTF-8 locale, else plain ASCII.
enum class BoxStyle { Unicode, Ascii };

struct TableColumn {
    std::string title;
    std::size_t width = 0; // the cell text is padded to this many characters
    bool rightAligned = false;
};

// A box around a table: the titles as the first row, a line between every two rows.
Lines drawTable(const std::vector<TableColumn>& columns, const std::vector<std::vector<std::string>>& rows,
                BoxStyle style);

// The two banner lines and an empty line.
Lines banner();
Lines usageHelp();
Lines formatHelp();
Lines lockHelp();
Lines batchHelp();

// The console's help sections: "webdav", "local", "console", "info", "help", "alias", "set".
Lines consoleSection(std::string_view name, BoxStyle style);
// webdav, local, info, set, help, alias and console in this order.
Lines commandsHelp(BoxStyle style);

// The table widths of the "options" command.
Lines optionsTables(const std::vector<std::string>& methods, const std::vector<std::string>& features,
                    BoxStyle style);

std::string joinLines(const Lines& lines); // every line ended by "\n"

} // namespace velmora::pluvik
