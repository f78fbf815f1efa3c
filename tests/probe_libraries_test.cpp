// What the executable is linked against, read from its own ELF file. The page starts it as the
// permission probe every few seconds, so it may need only the libraries the session's check
// uses; the application's libraries belong to the module it loads.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kBuilt = VANDREL_BINARY_DIR;

template <class T>
std::optional<T> read_at(const std::vector<char>& file, std::uint64_t offset) {
  if (offset > file.size() || file.size() - offset < sizeof(T)) return std::nullopt;
  T value;
  std::memcpy(&value, file.data() + offset, sizeof(T));
  return value;
}

// The DT_NEEDED entries of a 64-bit ELF file, in order; nullopt when the file is not one or its
// dynamic section does not read.
std::optional<std::vector<std::string>> needed_libraries(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto header = read_at<Elf64_Ehdr>(file, 0);
  if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64)
    return std::nullopt;
  std::vector<Elf64_Shdr> sections;
  for (unsigned i = 0; i < header->e_shnum; ++i) {
    auto section = read_at<Elf64_Shdr>(file, header->e_shoff + std::uint64_t{i} * header->e_shentsize);
    if (!section) return std::nullopt;
    sections.push_back(*section);
  }
  for (const auto& dynamic : sections) {
    if (dynamic.sh_type != SHT_DYNAMIC) continue;
    if (dynamic.sh_link >= sections.size()) return std::nullopt;
    const Elf64_Shdr& strings = sections[dynamic.sh_link];
    std::vector<std::string> names;
    for (std::uint64_t at = 0; at + sizeof(Elf64_Dyn) <= dynamic.sh_size; at += sizeof(Elf64_Dyn)) {
      const auto entry = read_at<Elf64_Dyn>(file, dynamic.sh_offset + at);
      if (!entry) return std::nullopt;
      if (entry->d_tag == DT_NULL) break;
      if (entry->d_tag != DT_NEEDED) continue;
      const std::uint64_t name = strings.sh_offset + entry->d_un.d_val;
      if (entry->d_un.d_val >= strings.sh_size || name >= file.size()) return std::nullopt;
      names.emplace_back(file.data() + name, strnlen(file.data() + name, file.size() - name));
    }
    return names;
  }
  return std::vector<std::string>{};
}

bool needs(const std::vector<std::string>& names, const std::string& prefix) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.starts_with(prefix); });
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

// What the probe is allowed to need, and why. A library that is not here belongs to capture,
// the image code or the application, which the probe never runs.
struct Allowed {
  const char* prefix;
  const char* why;
};
constexpr Allowed kProbeLibraries[] = {
    {"libxcb.so.", "the X11 check: one pixel of the root window over core XCB"},
    {"libwayland-client.so.", "the compositor's globals on Wayland"},
    {"libgio-2.0.so.", "the session bus: desktop names, the portal's permission store"},
    {"libgobject-2.0.so.", "GIO's own dependency, named by its pkg-config entry"},
    {"libglib-2.0.so.", "GIO's own dependency, named by its pkg-config entry"},
    {"libstdc++.so.", "the C++ runtime"},
    {"libgcc_s.so.", "the C++ runtime"},
    {"libm.so.", "the C runtime"},
    {"libc.so.", "the C runtime"},
    {"ld-linux", "the dynamic loader"},
};

TEST(ProbeLibraries, TheExecutableNeedsOnlyWhatThePermissionCheckUses) {
  const auto names = needed_libraries(kBuilt / "vandrel");
  ASSERT_TRUE(names) << "build/vandrel is no readable ELF file";
  // What every answer needs: proves the entries were read at all.
  EXPECT_TRUE(needs(*names, "libc.so.")) << joined(*names);
  EXPECT_TRUE(needs(*names, "libxcb.so.")) << joined(*names);
  for (const auto& name : *names) {
    const bool allowed = std::any_of(std::begin(kProbeLibraries), std::end(kProbeLibraries),
                                     [&](const Allowed& a) { return name.starts_with(a.prefix); });
    EXPECT_TRUE(allowed) << "the executable needs " << name << ", which the permission probe does not use";
  }
}

// The same reading of the application module finds the toolkit, the engine and the capture's
// libraries: the check above would see them, were the executable to need them.
TEST(ProbeLibraries, TheApplicationModuleNeedsWhatTheProbeLeavesOut) {
  const auto names = needed_libraries(kBuilt / "vandrel-app.so");
  ASSERT_TRUE(names) << "build/vandrel-app.so is no readable ELF file";
  for (const char* heavy : {"libgtk-3.so.", "libwebkit2gtk-4.1.so.", "libpng16.so.", "libxcb-shm.so.", "libxcb-randr.so."})
    EXPECT_TRUE(needs(*names, heavy)) << heavy << " missing from " << joined(*names);
}

TEST(ProbeLibraries, AFileThatIsNoElfFileReadsAsNone) {
  EXPECT_FALSE(needed_libraries(kBuilt / "CMakeCache.txt"));
  EXPECT_FALSE(needed_libraries(kBuilt / "no-such-file"));
}

}  // namespace
