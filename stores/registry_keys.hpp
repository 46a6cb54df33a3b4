#pragma once

#include <string_view>

// The registry keys that the programs of the suite share. The explorer writes most of them and the
// clients read them, so every program takes the names from here. A key path may be written with or
// without a leading or trailing "\": the store reads all of them as one key.
namespace velmora::stores {

// The constants of the stored password form.
inline constexpr std::string_view kPasswordFormKey = "\\Software\\Brastel\\Velmora\\PasswordForm";

} // namespace velmora::stores
