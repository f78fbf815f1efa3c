#pragma once
// The capture permission as every session backend answers it. Apart from capture.hpp: the
// permission probe asks it without any of the capture code.
#include <functional>

namespace vandrel::platform {

class CapturePermission {
 public:
  virtual ~CapturePermission() = default;
  // Whether this process may capture the screen; never prompts.
  virtual bool preflight() = 0;
  // Shows the desktop's own consent where it has one, and answers whether capture is allowed.
  virtual bool request() = 0;
};

// Raises the desktop's consent dialog where one comes with a capture (the screenshot portal),
// and answers whether that capture succeeded. Empty where no capture is at hand (the probe).
using ConsentPrompt = std::function<bool()>;

}  // namespace vandrel::platform
