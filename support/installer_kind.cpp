/*
 * Turns the 27-character packaging marker into an installer kind, and a kind into its lowercase
 * name. The build's marker is copied into a volatile object at compile time; at run time
 * built_installer_kind copies it out again and hands it to installer_kind_from_marker.
 */
#include "support/installer_kind.h"

#include <cstddef>
#include <string>

#include "build_settings.h"

namespace till::support {

std::optional<InstallerKind> installer_kind_from_marker(std::string_view marker) {
  constexpr std::string_view common = "__TILLSHELL_PACKAGED_AS_";
  static_assert(common.size() + 3 == 27);
  // The prefix has 24 characters, so a total of 27 leaves exactly three for the kind. Case
  // matters: "deb" names none.
  if (marker.size() != 27 || !marker.starts_with(common)) return std::nullopt;
  const std::string_view kind = marker.substr(common.size());
  if (kind == "DEB") return InstallerKind::Deb;
  if (kind == "RPM") return InstallerKind::Rpm;
  if (kind == "APP") return InstallerKind::AppImage;
  if (kind == "MSI") return InstallerKind::Msi;
  if (kind == "NSS") return InstallerKind::Nsis;
  return std::nullopt;
}

std::string_view installer_kind_name(std::optional<InstallerKind> kind) {
  if (!kind) return "unknown";
  switch (*kind) {
    case InstallerKind::Deb: return "deb";
    case InstallerKind::Rpm: return "rpm";
    case InstallerKind::AppImage: return "appimage";
    case InstallerKind::Msi: return "msi";
    case InstallerKind::Nsis: return "nsis";
  }
  return "unknown";
}

namespace {

struct Marker {
  char text[27];
};
constexpr Marker compiled_marker() {
  // The text must fill the array exactly. No terminating null is stored, so readers go by the
  // array's size.
  static_assert(till::build::installer_kind_marker.size() == sizeof(Marker::text));
  Marker marker{};
  for (std::size_t i = 0; i < sizeof(marker.text); ++i) marker.text[i] = till::build::installer_kind_marker[i];
  return marker;
}
// Kept whole in the program file and read at run time, so that packaging can rewrite the
// last three characters in the finished program.
[[gnu::used]] volatile const Marker installer_kind_marker = compiled_marker();

}  // namespace

std::optional<InstallerKind> built_installer_kind() {
  std::string marker(sizeof(Marker::text), '\0');
  // Reading through the volatile object keeps the compiler from putting the build-time value in
  // its place.
  for (std::size_t i = 0; i < marker.size(); ++i) marker[i] = installer_kind_marker.text[i];
  return installer_kind_from_marker(marker);
}

}  // namespace till::support
