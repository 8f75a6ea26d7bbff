/*
 * Creates the process-wide context on first use and backs the free accessor functions with it.
 */
#include "server/HServerContext.h"

HServerContext& HServerContext::Instance() {
  // Never deleted, so it outlives static destructors at exit.
  static HServerContext* context = new HServerContext();
  return *context;
}

void HServerContext::Reset() {
  program_directory_.SetLength(0);
  root_directory_.SetLength(0);
  args_.RemoveAll();
  args_.SetSorted(false);
  hooks_ = HServerHooks();
  input_fd_ = 0;
}

HString& ProgramDirectory() {
  return HServerContext::Instance().ProgramDirectory();
}

HString& RootDirectory() { return HServerContext::Instance().RootDirectory(); }

void GetInstallationDirectory(HString& out) {
  out = RootDirectory();
  // Adding "/" to an empty root would name the filesystem root.
  if (!out.IsEmpty() && out.GetLastChar() != '/') out.AppendChar('/');
}

HCGIArgs& GetCGIArgs() { return HServerContext::Instance().Args(); }
