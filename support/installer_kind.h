// The kind of installer this program was packaged with, named by a marker in the program file.
#pragma once
#include <optional>
#include <string_view>

namespace till::support {

enum class InstallerKind { Deb, Rpm, AppImage, Msi, Nsis };

// The installer kind named by the last three characters of the 27-character marker; none for
// any other text.
std::optional<InstallerKind> installer_kind_from_marker(std::string_view marker);
// "deb", "rpm", "appimage", "msi", "nsis", or "unknown" for none.
std::string_view installer_kind_name(std::optional<InstallerKind> kind);

// The installer kind of this build, from the marker carried in the program file.
std::optional<InstallerKind> built_installer_kind();

}  // namespace till::support
