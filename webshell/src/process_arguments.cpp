/*
 * Builds an argc/argv pair from the process's own command line: of_this_process splits
 * /proc/self/cmdline at its NUL bytes, and the constructor keeps the strings and points one char*
 * at each, ending the list with a null.
 */
#include "process_arguments.hpp"

#include <fstream>
#include <iterator>

namespace webshell {

ProcessArguments::ProcessArguments(std::vector<std::string> args)
    : args_(std::move(args)), argc_(static_cast<int>(args_.size())) {
  for (auto& arg : args_) pointers_.push_back(arg.data());
  pointers_.push_back(nullptr);
}

ProcessArguments ProcessArguments::of_this_process() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::vector<std::string> args;
  for (std::size_t start = 0; start < text.size();) {
    const auto end = text.find('\0', start);
    args.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // An unreadable or empty cmdline yields no arguments, but argv[0] is still needed, so a fixed
  // program name takes its place.
  if (args.empty()) args.emplace_back("webshell");
  return ProcessArguments(std::move(args));
}

}  // namespace webshell
