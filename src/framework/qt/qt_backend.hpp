#pragma once
// The Qt backend. The only Qt-free way in: everything Qt-typed stays behind this factory.
#include <memory>

#include "../backend.hpp"

namespace fw::qt {

// Name and host of the scheme that serves the embedded assets; pages on it are the application's own content.
inline constexpr const char* kAssetScheme = "zbapp";
inline constexpr const char* kAssetHost = "localhost";

// Registers the asset scheme and creates the application object; call once, on the thread that will run the loop,
// before any other Qt use. argc and argv must outlive the backend.
std::shared_ptr<fw::Backend> make_backend(int& argc, char** argv);

}  // namespace fw::qt
