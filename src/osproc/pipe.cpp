// The parts of a pipe end that are the same on every platform.
#include <utility>

#include "osproc/osproc.hpp"

namespace osproc {

Pipe::Pipe(Pipe&& other) noexcept : handle_(std::exchange(other.handle_, invalid_native_handle)) {}

Pipe& Pipe::operator=(Pipe&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, invalid_native_handle);
  }
  return *this;
}

Pipe::~Pipe() { close(); }

}  // namespace osproc
