#pragma once
// Where the pictures of pages on screen go. The window shell implements it
// and registers it before setup; the service hands it frames from the host
// link's reader thread.

#include "browser/browser_host.hpp"

namespace tarn::browser {

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  /// Any thread: the newest frame of a page.
  virtual void push_frame(PageFrame frame) = 0;
  /// Any thread: the overlay of a shown page changed, draw the views again.
  virtual void request_redraw() = 0;
  /// Any thread: the page is gone, so its frames and picture can be freed.
  virtual void drop_page(PageNumber page) = 0;
};

}  // namespace tarn::browser
