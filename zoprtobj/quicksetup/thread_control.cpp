// The control object of a running transfer.

#include <zoprtobj/zo_thread_control.hpp>

ZoThreadControl::ZoThreadControl() : action_(proceed) {}
ZoThreadControl::ZoThreadControl(const ZoThreadAction action) : action_(action) {}
ZoThreadControl::~ZoThreadControl() = default;
void ZoThreadControl::setZoThreadAction(const ZoThreadAction action) { action_ = action; }
ZoThreadControl::ZoThreadAction ZoThreadControl::getZoThreadAction() { return action_; }
