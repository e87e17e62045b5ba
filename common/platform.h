#pragma once

// Constants that differ between the platforms the programs are built for.
namespace Platform {

#ifdef _WIN32
inline constexpr const char *executableSuffix = ".exe";
#else
inline constexpr const char *executableSuffix = "";
#endif

} // namespace Platform
