/*
 * Changes process-wide state and puts it back from the destructor. That state is either one
 * environment variable, whose earlier value or absence is kept in an optional, or the working
 * directory.
 */
#include "zorv_test/scoped_env.hpp"

#include <cstdlib>

namespace zorv_test {
namespace {

void put(const std::string& name, const std::optional<std::string>& value) {
  // The 1 makes setenv overwrite an existing value.
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  // The getenv result is copied before setenv runs, because setenv can invalidate that pointer.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  put(name_, value);
}

// An empty old_ unsets the variable, so a variable that was absent before is absent again.
ScopedEnv::~ScopedEnv() { put(name_, old_); }

ScopedCwd::ScopedCwd(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
  // This throws when dir cannot be entered. The object is then never constructed, so there is
  // nothing to restore.
  std::filesystem::current_path(dir);
}

ScopedCwd::~ScopedCwd() {
  // The error_code overload keeps the destructor from throwing when the old directory has gone.
  std::error_code ignored;
  std::filesystem::current_path(old_, ignored);
}

}  // namespace zorv_test
