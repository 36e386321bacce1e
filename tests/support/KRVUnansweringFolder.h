// A folder that does not answer, made one of two ways for the programs
// that link KRVUnansweringOpen.cpp: a real share whose server stopped
// (KRVStoppedShare.h: needs the right to mount, else it says why not), or
// the test program's own open that waits (KRVUnansweringOpen.h: always at
// hand). A test runs its cases both ways.
#pragma once

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "KRVStoppedShare.h"
#include "KRVUnansweringOpen.h"

namespace krvtest {

enum class TUnansweringKind { StoppedShare, WaitingOpen };

inline const char* KindName(TUnansweringKind kind) {
  return kind == TUnansweringKind::StoppedShare ? "StoppedShare" : "WaitingOpen";
}
inline void PrintTo(TUnansweringKind kind, std::ostream* os) { *os << KindName(kind); }

class TUnansweringFolder {
 public:
  // Makes the folder `path` (whose parent exists) and has it stop
  // answering; its name, as a start's record lists it, is `path` with its
  // parent's real path.
  TUnansweringFolder(TUnansweringKind kind, const std::string& path) : FKind(kind) {
    const std::filesystem::path at(path);
    FPath = (std::filesystem::canonical(at.parent_path()) / at.filename()).string();
    std::filesystem::create_directory(FPath);
    if (kind == TUnansweringKind::StoppedShare) {
      FShare = std::make_unique<TStoppedShare>(FPath);
      if (!FShare->Mounted()) {
        FWhy = "No share can be stopped here: " + FShare->Why() +
               "; the same start is run with an open that waits (WaitingOpen).";
        return;
      }
      FShare->Stop();
    } else {
      MakeUnanswering(at.filename().string());
    }
    FReady = true;
  }
  ~TUnansweringFolder() {
    if (FKind == TUnansweringKind::WaitingOpen) LetAnswer();
    FShare.reset();
  }
  TUnansweringFolder(const TUnansweringFolder&) = delete;
  TUnansweringFolder& operator=(const TUnansweringFolder&) = delete;

  bool Ready() const { return FReady; }
  const std::string& Why() const { return FWhy; }
  const std::string& Path() const { return FPath; }
  // The name a child copy of the test program is given in its
  // environment (kUnansweringVariable) for its opens of the folder to
  // wait too; "" for a stopped share, which waits for everyone.
  std::string ChildName() const {
    return FKind == TUnansweringKind::WaitingOpen ? std::filesystem::path(FPath).filename().string() : std::string();
  }

 private:
  TUnansweringKind FKind;
  std::string FPath, FWhy;
  std::unique_ptr<TStoppedShare> FShare;
  bool FReady = false;
};

}  // namespace krvtest
