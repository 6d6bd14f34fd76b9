// Hivora's own extension of the component's interfaces (beyond the COM contract): the undo
// journal. A host that wants every fix to be reversible implements IVexRSUndoJournal on the
// same object as its IVexRSEvents sink and connects that sink to a solution before calling
// Apply. Before each change a fix makes, the component hands the journal a record of the real
// prior state of everything that change touches, and makes the change only when every journal
// connected to the solution answered S_OK. A host without a journal is not asked.
//
// A registry record is the text of a registry editor file (version 5.00 syntax, without the
// header line), which, imported, brings back the state before the change:
//   - before a key tree is deleted (or a key created): "[-KEY]" followed by every key of the
//     tree as it was, each with all its values in their order;
//   - before values are written or deleted: "[KEY]" with "name"=- for each value the change
//     touches and for each value after the first one it removes (so that their order comes
//     back), then "[KEY]" again with those values as they were.
// Keys are named by their real root: HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER for a key seen
// through HKEY_CLASSES_ROOT, HKEY_USERS\<sid> for the branch of the user at the console.
// Every value is written as hex(type): bytes of its data, so that type and data come back
// exactly. Restoring applies the records newest first.
#pragma once

#include <hvplatform/win32.h>

namespace hivora {

// {6A1D2C64-3F0B-4E57-9C1A-7B2E5D8F0A31}
inline const IID IID_IVexRSUndoJournal = {0x6A1D2C64, 0x3F0B, 0x4E57, {0x9C, 0x1A, 0x7B, 0x2E, 0x5D, 0x8F, 0x0A, 0x31}};

struct IVexRSUndoJournal : IUnknown {
  // A record of the registry state the coming change touches. S_OK only once the record is
  // stored durably (written and flushed); any other answer stops the change.
  virtual HRESULT STDMETHODCALLTYPE RecordRegistry(const wchar_t* regText) = 0;
  // A file the coming change creates (a copied font); restoring deletes it. S_OK as above.
  virtual HRESULT STDMETHODCALLTYPE RecordCreatedFile(const wchar_t* path) = 0;
};

}  // namespace hivora
