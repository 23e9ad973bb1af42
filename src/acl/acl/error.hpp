#pragma once

#include <string>

namespace acl {

struct Error {
  std::string message;
};

}  // namespace acl
