// The security manager's slot number box (edSlotNo) as the code that reads and writes it sees
// it: the security workflows through their context, the App platform's SvcSystem through the
// same context. The security manager's form owns the box and implements this (as a part of
// SecurityManagerBoxes, security/securitycontext.h); a context without that form holds a
// NoSecurityManagerBoxes. Qt-free.
#pragma once

#include <string>

namespace zel {

class SlotNumberBox {
 public:
  // The box's 8-bit text.
  virtual std::string SlotText() const = 0;
  // Shows an 8-bit text in the box (nothing else: pending events wait).
  virtual void SetSlotText(const std::string& text) = 0;
  // Lets the box's window process its pending events, so a text just shown is drawn while
  // the workflow that wrote it goes on.
  virtual void ProcessPendingEvents() = 0;

 protected:
  ~SlotNumberBox() = default;
};

}  // namespace zel
