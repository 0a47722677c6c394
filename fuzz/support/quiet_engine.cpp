/*
 * Installs the dialogs before the engine starts; the Started check lets repeated calls skip
 * starting again.
 */
#include "fuzz/support/quiet_engine.h"

#include <memory>

#include "engine/components/engine.h"
#include "tools/mvrdb/no_dialogs.h"

namespace mvr_fuzz {

void StartQuietEngine() {
  mvr::SetDialogs(std::make_unique<mvrdb::NoDialogs>());
  if (!mvr::TMVREngine::Started()) mvr::TMVREngine::Start();
}

}  // namespace mvr_fuzz
