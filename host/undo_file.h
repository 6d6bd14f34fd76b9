// The undo file of `hivora fix`: a registry-editor file (UTF-8) in which every change a fix
// makes is preceded by a record of what it changes, flushed to disk before the change, and a
// small manifest of the files the fixes created (as comment lines). `hivora restore` applies
// the records newest first: it deletes what the fixes created and brings back what they
// removed or changed.
//
//   Windows Registry Editor Version 5.00
//
//   ; record 1
//   [-HKEY_LOCAL_MACHINE\SOFTWARE\X]
//   [HKEY_LOCAL_MACHINE\SOFTWARE\X]
//   "v"=hex(1):...
//
//   ; record 2 file
//   ; file: C:\Windows\Fonts\a.ttf
#pragma once

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include <hivora/hivora.h>
#include <hivora/undo_journal.h>

namespace hivora::host {

// A key a record touches: its tree as a whole ([-KEY]) or some of its values.
struct TouchedKey {
  std::wstring name;
  bool tree = false;
  std::vector<std::wstring> values;
};

// Appends records to an undo file; each is written and flushed to disk before the append
// returns.
class UndoFileWriter {
 public:
  UndoFileWriter() = default;
  ~UndoFileWriter();
  UndoFileWriter(const UndoFileWriter&) = delete;
  UndoFileWriter& operator=(const UndoFileWriter&) = delete;

  // Creates the file (never overwriting one) with its header, flushed. Its folder is made
  // when missing.
  bool Create(const std::string& path, std::string& error);
  bool AppendRegistry(const std::wstring& regText);
  bool AppendCreatedFile(const std::wstring& path);
  size_t RecordCount() const { return records_; }
  const std::string& Path() const { return path_; }
  // The keys the records touched so far, in the order first met.
  const std::vector<TouchedKey>& Touched() const { return touched_; }

 private:
  bool AppendDurably(const std::string& bytes);

  std::FILE* file_ = nullptr;
  std::string path_;
  size_t records_ = 0;
  std::vector<TouchedKey> touched_;
};

// One record of an undo file as read back.
struct UndoRecord {
  bool isFile = false;
  std::wstring file;                // a created file
  std::vector<std::wstring> lines;  // the registry-editor lines, in order
};

// Reads an undo file. False with "file:line: what" when it is not one.
bool ReadUndoFile(const std::string& path, std::vector<UndoRecord>& records, std::string& error);

// Applies the records newest first through the registry functions (and deletes the created
// files). With `dryRun` nothing is changed. Each step is described in `steps`; a step that
// fails is described and counted in `failures`, and the restore goes on with the next one.
void RestoreRecords(const std::vector<UndoRecord>& records, bool dryRun, std::vector<std::string>& steps,
                    size_t& failures);

// The keys a set of records touches (what a Linux restore writes back).
std::vector<TouchedKey> TouchedKeys(const std::vector<UndoRecord>& records);

// The per-user folder undo files go to by default, and a new file name in it for now: the
// time to the second, with "_02" to "_99" behind it for a second fix within the same second,
// so that names still sort in the order of the fixes.
std::string DefaultUndoFolder();
std::string NewUndoFileName(int attempt = 0);
// Creates a new undo file in `folder` under the first free name NewUndoFileName gives; an
// existing journal is never overwritten. The path chosen goes to `path`.
bool CreateUndoFileIn(UndoFileWriter& writer, const std::string& folder, std::string& path, std::string& error);
// The undo files of the folder, oldest first.
std::vector<std::string> ListUndoFiles(const std::string& folder);

// The host's sink for a fix: receives the fix reports and is the undo journal.
class FixSink final : public IVexRSEvents, public IVexRSUndoJournal {
 public:
  explicit FixSink(UndoFileWriter* writer) : writer_(writer) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE OnProgress(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnEventA(DWORD, DWORD, DWORD, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnStateChange(DWORD, const wchar_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetScanOptions(DWORD*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnStatusText(BSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnEventB(DWORD, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnFixReport(const wchar_t* summary, const wchar_t* details, DWORD result, DWORD r0,
                                        DWORD r1, DWORD r2, DWORD r3, DWORD r4, DWORD r5, DWORD r6, DWORD r7,
                                        DWORD r8, DWORD r9) override;
  HRESULT STDMETHODCALLTYPE OnEventD(DWORD) override { return S_OK; }

  HRESULT STDMETHODCALLTYPE RecordRegistry(const wchar_t* regText) override;
  HRESULT STDMETHODCALLTYPE RecordCreatedFile(const wchar_t* path) override;

  // The summaries of the reports received since the last call.
  std::vector<std::wstring> TakeReports();

 private:
  ~FixSink() = default;
  std::atomic<ULONG> refs_{1};
  UndoFileWriter* writer_;
  std::vector<std::wstring> reports_;
};

}  // namespace hivora::host
