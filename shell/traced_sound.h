// A sound output that writes each action to the trace before passing it on.
// Does not own the output or the trace. GUI thread only.
#pragma once

#include "shell/command_dispatcher.h"
#include "shell/trace.h"

namespace shell {

class TTracedSound : public ISoundOutput {
 public:
  TTracedSound(ISoundOutput& output, TTrace& trace) : output_(output), trace_(trace) {}
  void Stop() override {
    trace_.SoundStop();
    output_.Stop();
  }
  void PlayFile(const std::string& path) override {
    trace_.SoundPlay(path);
    output_.PlayFile(path);
  }
  void PlayDefault() override {
    trace_.SoundDefault();
    output_.PlayDefault();
  }

 private:
  ISoundOutput& output_;
  TTrace& trace_;
};

}  // namespace shell
