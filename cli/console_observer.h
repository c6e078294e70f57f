// The console's view of one PDF assembly: a line per event on the standard output.
#pragma once

#include <cstdio>

#include "pdf_assembly.h"
#include "stop_key.h"

namespace brannock {

// A console observer that writes every callback to out_ without owning the stream. The stream and
// the stop key are held by pointer and reference, so both must outlive the observer.
class ConsoleObserver : public AssemblyObserver {
 public:
  ConsoleObserver(std::FILE* out, StopKey& stopKey) : out_(out), stopKey_(stopKey) {}

  void OnStart() override;
  void OnCreateFailed() override;
  // Reads stopKey_ afresh on each call, so a press takes effect the next time the assembly asks.
  bool ShouldContinue() override;
  void OnInputStarting(int index, int count, const std::string& path) override;
  void OnLoadFailed(int index, const std::string& path) override;
  void OnLoaded(int index, const std::string& path) override;
  void OnPageAdding(int pageNumber) override;
  void OnDrawing(int index, const std::string& path) override;
  void OnDrawFailed(int index, const std::string& path) override;
  void OnTextRead(int index, const std::string& path, int words) override;
  void OnTextFailed(int index, const std::string& path) override;
  void OnSaved(const std::string& outputPath, bool succeeded) override;
  void OnFinished() override;
  void OnLibraryError(uint32_t errorNo, uint32_t detailNo) override;

 private:
  std::FILE* out_;
  // This is a reference, not a copy: presses seen by the caller's StopKey are the ones checked
  // here.
  StopKey& stopKey_;
};

}  // namespace brannock
