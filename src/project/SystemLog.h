// The system log of the project model: developer diagnostics and project log
// entries, one line each, on standard error. Tests divert the lines into a
// capture; the sink is a documented process-wide singleton guarded by a lock.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pavo::project {

void systemLog(std::string_view line);

// While alive, lines go to `lines` instead of standard error (nesting restores
// the previous sink).
class SystemLogCapture {
  public:
    SystemLogCapture();
    ~SystemLogCapture();
    SystemLogCapture(const SystemLogCapture &) = delete;
    SystemLogCapture &operator=(const SystemLogCapture &) = delete;
    std::vector<std::string> lines() const;

  private:
    std::function<void(std::string_view)> previous_;
    std::vector<std::string> lines_;
};

} // namespace pavo::project
