/*
 * Brings the engine's process-wide state up and down and hands out the decoder pool. One mutex
 * guards the owned session list and the pools, and the owned list doubles as the started flag:
 * Start sets it as its last act, so a failed start leaves the engine stopped. SetDecoderThreads
 * only records the wanted number; BlockDecoders turns it into a pool when a read asks for one.
 */
#include "engine/components/engine.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/components/session.h"
#include "engine/components/session_list.h"
#include "engine/compression/block_decoder_pool.h"
#include "engine/local/database_data_registry.h"

namespace mvr {
namespace {

std::mutex& EngineLock() {
  static std::mutex lock;
  return lock;
}

std::unique_ptr<TMVRSessionList>& OwnedSessionList() {
  static std::unique_ptr<TMVRSessionList> list;
  return list;
}

// The decoder pool of the running engine. A pool replaced after a change of
// the thread option stays until Stop: streams opened before still use it.
struct DecoderPools {
  int wanted = 0;
  std::unique_ptr<TMVRBlockDecoderPool> current;
  std::vector<std::unique_ptr<TMVRBlockDecoderPool>> retired;
};

DecoderPools& Pools() {
  static DecoderPools pools;
  return pools;
}

int ThreadsFor(int wanted) { return wanted == 0 ? TMVRBlockDecoderPool::UsableProcessors() : wanted; }

}  // namespace

void TMVREngine::Start() {
  std::lock_guard guard(EngineLock());
  if (OwnedSessionList()) return;
  TMVRDatabaseDataRegistry::Start();
  auto list = std::make_unique<TMVRSessionList>();
  TMVRSessionList::Install(list.get());
  try {
    // The session registers itself with the installed list, so Install has to come first; as the
    // first registration it becomes the default session. If naming it fails, the list destroys it
    // while the exception unwinds.
    auto* default_session = new TMVRSession(nullptr);  // owned by the list
    default_session->SetSessionName("Default");
  } catch (...) {
    TMVRSessionList::Install(nullptr);
    TMVRDatabaseDataRegistry::Stop();
    throw;
  }
  OwnedSessionList() = std::move(list);
}

void TMVREngine::Stop() noexcept {
  std::lock_guard guard(EngineLock());
  if (!OwnedSessionList()) return;
  OwnedSessionList().reset();  // sessions unregister while the list is still installed
  TMVRSessionList::Install(nullptr);
  TMVRDatabaseDataRegistry::Stop();
  // Every BLOB stream went with the sessions: no decode can be running.
  Pools() = DecoderPools{};
}

bool TMVREngine::Started() noexcept {
  std::lock_guard guard(EngineLock());
  return OwnedSessionList() != nullptr;
}

void TMVREngine::SetDecoderThreads(int threads) {
  if (threads < 0 || threads > TMVRBlockDecoderPool::kMaxWorkers) {
    throw EMVRException(project_errors::kValueOutOfRange, "Value out of range: %s",
                        {std::string("decoder threads ") + std::to_string(threads)});
  }
  std::lock_guard guard(EngineLock());
  Pools().wanted = threads;
}

int TMVREngine::DecoderThreads() noexcept {
  std::lock_guard guard(EngineLock());
  return Pools().wanted;
}

TMVRBlockExecutor* TMVREngine::BlockDecoders() {
  std::lock_guard guard(EngineLock());
  if (!OwnedSessionList()) return nullptr;
  DecoderPools& pools = Pools();
  const int threads = ThreadsFor(pools.wanted);
  // The current pool is left alone here: going from 4 threads to 1 and back to 4 uses the same
  // pool again.
  if (threads <= 1) return nullptr;
  // Going from 4 threads to 8 retires the first pool and builds another; going back to 4 then
  // builds a third, since retired pools are not searched for a matching size.
  if (pools.current && pools.current->Workers() != threads) pools.retired.push_back(std::move(pools.current));
  if (!pools.current) pools.current = std::make_unique<TMVRBlockDecoderPool>(threads);
  return pools.current.get();
}

}  // namespace mvr
