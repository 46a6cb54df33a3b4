#pragma once

#include "core/mask.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::client {

// Which names a job takes: all, those no mask of the ignore list matches, or those a mask of the
// allow list matches.
enum class FilterKind : std::uint8_t { None = 0, Ignore = 1, Allow = 2 };

// The name filter of a job: an ignore list passes names that match none of its masks, an allow
// list only names that match one of them. Without a kind every name passes.
class NameFilter {
public:
    NameFilter() = default;
    NameFilter(FilterKind kind, const std::vector<std::string>& masks);

    // The filter of a direction ("download" or "upload") from its mask file in `folder`.
    static NameFilter load(FilterKind kind, const std::filesystem::path& folder, std::string_view direction);

    bool passes(std::string_view name) const;
    FilterKind kind() const { return kind_; }
    // The masks in sorted order, without duplicates.
    const std::vector<std::string>& masks() const { return sorted_; }

private:
    FilterKind kind_ = FilterKind::None;
    core::MaskList masks_;
    std::vector<std::string> sorted_;
};

} // namespace velmora::client
