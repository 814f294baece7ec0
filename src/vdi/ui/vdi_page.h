#pragma once
// What the VDI view asks of each of its pages: fill itself from the database. A page runs its
// statements on a worker thread and shows the rows when they come back. GUI thread only.

namespace harbix::vdi::ui {

class VdiPage {
 public:
  virtual ~VdiPage() = default;
  virtual void refresh() = 0;
};

}  // namespace harbix::vdi::ui
