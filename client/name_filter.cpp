#include "client/name_filter.hpp"

#include "core/list_file.hpp"

#include <algorithm>

namespace velmora::client {

NameFilter::NameFilter(FilterKind kind, const std::vector<std::string>& masks) : kind_(kind) {
    for (const auto& mask : masks)
        if (!mask.empty())
            masks_.add(mask);
    sorted_ = masks_.texts();
    std::sort(sorted_.begin(), sorted_.end());
}

NameFilter NameFilter::load(FilterKind kind, const std::filesystem::path& folder,
                            std::string_view direction) {
    if (kind == FilterKind::None)
        return {};
    const std::string file = std::string(direction) + (kind == FilterKind::Ignore ? ".ignore" : ".allow");
    return NameFilter(kind, core::readListFile(folder / file).value_or(std::vector<std::string>{}));
}

bool NameFilter::passes(std::string_view name) const {
    switch (kind_) {
    case FilterKind::Ignore:
        return !masks_.matchesAny(name);
    case FilterKind::Allow:
        return masks_.matchesAny(name);
    case FilterKind::None:
        break;
    }
    return true;
}

} // namespace velmora::client
