/*
 * Reads a small script language that describes registry keys, and applies it to the registry or
 * takes it out again. RunRegistrationScript puts the module path into the text, Tokenize cuts it
 * up, Parser builds a tree of KeyNode entries under each root, and Applier walks that tree. Syntax
 * errors end the run before the first registry call and carry a line number. Registering stops at
 * the first failed create or write and keeps what was already written, while unregistering carries
 * on and still returns S_OK.
 */
#include "engine/registrar.h"

#include <cwctype>
#include <vector>

#include "core/failed_call.h"
#include "core/owned_handles.h"

namespace hivora {
namespace {

// Every key opened or created here uses this mask, so it has to allow setting and deleting values,
// creating subkeys and listing them.
constexpr REGSAM kKeyFixAccess = 0x2001f;

// The quoted flag keeps text apart from syntax: val or a brace inside quotes is a name, not a
// keyword or a block. The line is the one where the token starts, for error messages.
struct Token {
  std::wstring text;
  bool quoted = false;
  size_t line = 1;
};

// A '{' directly followed by a name character opens a braced name such as a class
// identifier, not a block.
bool StartsBracedName(const std::wstring& script, size_t i) {
  if (i + 1 >= script.size()) return false;
  wchar_t next = script[i + 1];
  // So a block has to open with a brace followed by a blank or a quote; {val is read as one bare
  // name.
  return !std::iswspace(static_cast<wint_t>(next)) && next != L'{' && next != L'}' && next != L'=' &&
         next != L'\'';
}

// Splits the script into tokens: braces and '=' stand alone, '...' is one quoted token.
bool Tokenize(const std::wstring& script, std::vector<Token>& tokens, std::wstring& error) {
  size_t line = 1;
  for (size_t i = 0; i < script.size();) {
    wchar_t c = script[i];
    if (c == L'\n') {
      ++line;
      ++i;
    } else if (std::iswspace(static_cast<wint_t>(c))) {
      ++i;
    } else if (c == L'}' || c == L'=' || (c == L'{' && !StartsBracedName(script, i))) {
      // A closing brace must not follow a bare name directly: abc} is a single name, and the block
      // stays open.
      tokens.push_back({std::wstring(1, c), false, line});
      ++i;
    } else if (c == L'\'') {
      Token token{L"", true, line};
      ++i;
      for (;;) {
        if (i >= script.size()) {
          error = L"line " + std::to_wstring(line) + L": unterminated quoted text";
          return false;
        }
        if (script[i] == L'\'') {
          // Two quotes in a row stand for one: 'it''s' gives it's.
          if (i + 1 < script.size() && script[i + 1] == L'\'') {
            token.text += L'\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        if (script[i] == L'\n') ++line;
        token.text += script[i++];
      }
      tokens.push_back(std::move(token));
    } else {
      Token token{L"", false, line};
      // A bare name runs to the next blank; braces inside it belong to it ({GUID} names).
      while (i < script.size() && !std::iswspace(static_cast<wint_t>(script[i])) && script[i] != L'=' &&
             script[i] != L'\'')
        token.text += script[i++];
      tokens.push_back(std::move(token));
    }
  }
  return true;
}

// %MODULE% becomes the module path, %% one percent sign; anything else stays as written.
std::wstring ReplaceModule(const std::wstring& script, const std::wstring& modulePath) {
  static const std::wstring kModule = L"%MODULE%";
  std::wstring out;
  out.reserve(script.size() + modulePath.size());
  for (size_t i = 0; i < script.size();) {
    // The inserted path is not scanned again, so percent signs in it stay. With %%MODULE%% the
    // pair is taken first and the result is a literal %MODULE%. As this runs before Tokenize, a
    // path with blanks needs quotes around it in the script.
    if (script.compare(i, kModule.size(), kModule) == 0) {
      out += modulePath;
      i += kModule.size();
    } else if (script.compare(i, 2, L"%%") == 0) {
      out += L'%';
      i += 2;
    } else {
      out += script[i++];
    }
  }
  return out;
}

bool SameWord(const Token& token, const wchar_t* word) {
  return !token.quoted && hv::EqualsNoCaseAZ(token.text.c_str(), word);
}

HKEY RootFromName(const Token& token) {
  struct Root {
    const wchar_t* shortName;
    const wchar_t* longName;
    HKEY key;
  };
  static const Root kRoots[] = {
      {L"HKCR", L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
      {L"HKCU", L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
      {L"HKLM", L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
      {L"HKU", L"HKEY_USERS", HKEY_USERS},
  };
  for (const Root& root : kRoots)
    if (SameWord(token, root.shortName) || SameWord(token, root.longName)) return root.key;
  return nullptr;
}

struct Value {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

void AppendText(std::vector<BYTE>& data, const std::wstring& text) {
  // Registry strings travel as WCHAR, whatever wchar_t's width on this target.
  for (wchar_t c : text) {
    WCHAR unit = static_cast<WCHAR>(c);
    const BYTE* bytes = reinterpret_cast<const BYTE*>(&unit);
    data.insert(data.end(), bytes, bytes + sizeof(unit));
  }
  // The terminator is part of the stored size, so the text ab takes three units.
  WCHAR zero = 0;
  const BYTE* bytes = reinterpret_cast<const BYTE*>(&zero);
  data.insert(data.end(), bytes, bytes + sizeof(zero));
}

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// One key of the script with its values and subkeys. forceRemove and deleteKey act only when
// registering, noRemove only when unregistering; a key without noRemove is then deleted with its
// whole subtree, whatever its other flags.
struct KeyNode {
  std::wstring name;
  bool noRemove = false;
  bool forceRemove = false;
  bool deleteKey = false;
  bool hasDefault = false;
  Value defaultValue;
  std::vector<std::pair<std::wstring, Value>> values;
  std::vector<KeyNode> children;
};

struct RootNode {
  HKEY root;
  std::vector<KeyNode> keys;
};

// Reads the whole script into a tree first, so that a malformed script changes nothing.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  HRESULT Parse(std::vector<RootNode>& roots, std::wstring& error) {
    while (pos_ < tokens_.size()) {
      HKEY root = RootFromName(tokens_[pos_]);
      if (!root) return Fail(L"unknown root key '" + tokens_[pos_].text + L"'", error);
      ++pos_;
      if (!Expect(L"{")) return Fail(L"'{' expected after the root key", error);
      RootNode node{root, {}};
      // A root has no values of its own, so a throwaway key collects its children and lets Entries
      // serve both levels.
      KeyNode holder;
      HRESULT hr = Entries(holder, true, error);
      if (hr != S_OK) return hr;
      node.keys = std::move(holder.children);
      roots.push_back(std::move(node));
    }
    return S_OK;
  }

 private:
  HRESULT Fail(const std::wstring& what, std::wstring& error) {
    size_t line = pos_ < tokens_.size() ? tokens_[pos_].line : (tokens_.empty() ? 1 : tokens_.back().line);
    error = L"line " + std::to_wstring(line) + L": " + what;
    return E_INVALIDARG;
  }

  bool Peek(const wchar_t* text) const {
    return pos_ < tokens_.size() && !tokens_[pos_].quoted && tokens_[pos_].text == text;
  }

  bool Expect(const wchar_t* text) {
    if (!Peek(text)) return false;
    ++pos_;
    return true;
  }

  HRESULT ParseValue(Value& value, std::wstring& error) {
    // A value is a type word and a body. pos_ moves past them only on success, so a message about
    // either names the line of the type.
    if (pos_ + 1 >= tokens_.size()) return Fail(L"value expected", error);
    const Token& type = tokens_[pos_];
    const Token& body = tokens_[pos_ + 1];
    if (SameWord(type, L"s") || SameWord(type, L"e")) {
      value.type = SameWord(type, L"s") ? REG_SZ : REG_EXPAND_SZ;
      AppendText(value.data, body.text);
    } else if (SameWord(type, L"m")) {
      value.type = REG_MULTI_SZ;
      // Entries separated by "\0" in the script text; the list ends with an empty string.
      std::wstring entry;
      for (size_t i = 0; i < body.text.size(); ++i) {
        // The separator is two characters, a backslash and a zero, hence the extra step of i. For
        // a\0b the data is a, NUL, b, NUL and the closing NUL; a trailing separator adds no empty
        // entry.
        if (body.text.compare(i, 2, L"\\0") == 0) {
          AppendText(value.data, entry);
          entry.clear();
          ++i;
        } else {
          entry += body.text[i];
        }
      }
      if (!entry.empty()) AppendText(value.data, entry);
      AppendText(value.data, L"");
    } else if (SameWord(type, L"d")) {
      value.type = REG_DWORD;
      const std::wstring& text = body.text;
      bool hex = text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X');
      if (text.empty()) return Fail(L"number expected", error);
      DWORD number = 0;
      for (size_t i = hex ? 2 : 0; i < text.size(); ++i) {
        int digit = hex ? HexDigit(text[i]) : (text[i] >= L'0' && text[i] <= L'9' ? text[i] - L'0' : -1);
        if (digit < 0) return Fail(L"bad number '" + text + L"'", error);
        // For 0x1F this goes from 1 to 1 * 16 + 15 = 31.
        number = number * (hex ? 16 : 10) + static_cast<DWORD>(digit);
      }
      const BYTE* bytes = reinterpret_cast<const BYTE*>(&number);
      value.data.assign(bytes, bytes + sizeof(number));
    } else if (SameWord(type, L"b")) {
      value.type = REG_BINARY;
      const std::wstring& text = body.text;
      // The even length also keeps text[i + 1] in range; 0aff gives the bytes 10 and 255.
      if (text.size() % 2 != 0) return Fail(L"binary data needs an even number of hex digits", error);
      for (size_t i = 0; i < text.size(); i += 2) {
        int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0) return Fail(L"bad binary data '" + text + L"'", error);
        value.data.push_back(static_cast<BYTE>(high * 16 + low));
      }
    } else {
      return Fail(L"unknown value type '" + type.text + L"'", error);
    }
    pos_ += 2;
    return S_OK;
  }

  // The entries of a block up to its closing brace: subkeys, and values unless the block is
  // a root's.
  HRESULT Entries(KeyNode& parent, bool keysOnly, std::wstring& error) {
    for (;;) {
      if (pos_ >= tokens_.size()) return Fail(L"'}' expected", error);
      // Each level takes its own closing brace here, nested blocks through Key calling Entries
      // again.
      if (Expect(L"}")) return S_OK;
      // In a root's block val is an ordinary key name; elsewhere a subkey of that name has to be
      // quoted.
      if (!keysOnly && SameWord(tokens_[pos_], L"val")) {
        ++pos_;
        if (pos_ >= tokens_.size() || Peek(L"{") || Peek(L"}") || Peek(L"="))
          return Fail(L"value name expected", error);
        std::wstring name = tokens_[pos_++].text;
        if (!Expect(L"=")) return Fail(L"'=' expected after value name", error);
        Value value;
        HRESULT hr = ParseValue(value, error);
        if (hr != S_OK) return hr;
        parent.values.emplace_back(std::move(name), std::move(value));
        continue;
      }
      KeyNode key;
      HRESULT hr = Key(key, error);
      if (hr != S_OK) return hr;
      parent.children.push_back(std::move(key));
    }
  }

  // Reads flags, name, optional default value and optional block. The flags may come in any order
  // and combine, so a key really called Delete has to be quoted. Without a block, the next token
  // starts a sibling entry or closes the parent.
  HRESULT Key(KeyNode& key, std::wstring& error) {
    while (pos_ < tokens_.size()) {
      if (SameWord(tokens_[pos_], L"NoRemove")) key.noRemove = true;
      else if (SameWord(tokens_[pos_], L"ForceRemove")) key.forceRemove = true;
      else if (SameWord(tokens_[pos_], L"Delete")) key.deleteKey = true;
      else break;
      ++pos_;
    }
    if (pos_ >= tokens_.size() || Peek(L"{") || Peek(L"}") || Peek(L"=")) return Fail(L"key name expected", error);
    key.name = tokens_[pos_++].text;
    if (Expect(L"=")) {
      HRESULT hr = ParseValue(key.defaultValue, error);
      if (hr != S_OK) return hr;
      key.hasDefault = true;
    }
    if (Expect(L"{")) return Entries(key, false, error);
    return S_OK;
  }

  std::vector<Token> tokens_;
  size_t pos_ = 0;
};

// Walks the parsed tree depth first; a key's handle stays open while its subkeys are handled,
// because they are addressed relative to it.
class Applier {
 public:
  HRESULT Register(HKEY parent, const KeyNode& node) {
    // Delete stands alone: the node's values and children are not looked at, and a key already
    // gone counts as done.
    if (node.deleteKey) {
      RemoveKey(parent, node.name, __LINE__);
      return S_OK;
    }
    // Clears what an earlier registration left, so that the key ends up with the script's content
    // only. A failed removal does not stop the registration.
    if (node.forceRemove) RemoveKey(parent, node.name, __LINE__);
    OwnedKey key;
    // An existing key is opened rather than refused, so registering twice just writes the values
    // again.
    LONG rc = RegCreateKeyExW(parent, node.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, kKeyFixAccess,
                              nullptr, key.Put(), nullptr);
    if (rc != ERROR_SUCCESS) {
      return FailedCall(L"Registrar::Register", __LINE__, L"RegCreateKeyExW", rc, node.name.c_str());
    }
    HRESULT hr = S_OK;
    if (node.hasDefault) hr = SetValue(key.Get(), nullptr, node.defaultValue);
    for (size_t i = 0; hr == S_OK && i < node.values.size(); ++i)
      hr = SetValue(key.Get(), node.values[i].first.c_str(), node.values[i].second);
    for (size_t i = 0; hr == S_OK && i < node.children.size(); ++i) hr = Register(key.Get(), node.children[i]);
    return hr;
  }

  // Removal goes on past failures: what can be removed is removed.
  void Unregister(HKEY parent, const KeyNode& node) {
    // NoRemove is for keys shared with others: with HKCR { NoRemove CLSID { {id} } } CLSID stays
    // and {id} goes, together with everything below it, whether the script lists it or not.
    if (!node.noRemove) {
      RemoveKey(parent, node.name, __LINE__);
      return;
    }
    OwnedKey key;
    LONG rc = RegOpenKeyExW(parent, node.name.c_str(), 0, kKeyFixAccess, key.Put());
    if (rc != ERROR_SUCCESS) {
      if (!IsAbsence(rc)) FailedCall(L"Registrar::Unregister", __LINE__, L"RegOpenKeyExW", rc, node.name.c_str());
      return;
    }
    for (const auto& value : node.values) {
      rc = RegDeleteValueW(key.Get(), value.first.c_str());
      if (rc != ERROR_SUCCESS && !IsAbsence(rc))
        FailedCall(L"Registrar::Unregister", __LINE__, L"RegDeleteValueW", rc, value.first.c_str());
    }
    for (const KeyNode& child : node.children) Unregister(key.Get(), child);
  }

 private:
  static HRESULT SetValue(HKEY key, const wchar_t* name, const Value& value) {
    // A null name sets the key's default value.
    LONG rc = RegSetValueExW(key, name, 0, value.type, value.data.data(), static_cast<DWORD>(value.data.size()));
    if (rc == ERROR_SUCCESS) return S_OK;
    return FailedCall(L"Registrar::SetValue", __LINE__, L"RegSetValueExW", rc, name ? name : L"(default)");
  }

  // Removal goes on past failures; what is already gone is no failure.
  static void RemoveKey(HKEY parent, const std::wstring& name, int line) {
    LONG rc = DeleteKeyWithSubkeys(parent, name.c_str());
    if (rc != ERROR_SUCCESS && !IsAbsence(rc)) {
      FailedCall(L"Registrar::RemoveKey", line, L"DeleteKeyWithSubkeys", rc, name.c_str());
    }
  }
};

}  // namespace

// Deletes depth first, since RegDeleteKeyW refuses a key that still has subkeys. After a failure
// part way, the subkeys already deleted stay gone.
LONG DeleteKeyWithSubkeys(HKEY parent, const wchar_t* name) {
  {
    OwnedKey key;
    LONG rc = RegOpenKeyExW(parent, name, 0, kKeyFixAccess, key.Put());
    if (rc != ERROR_SUCCESS) return rc;
    for (;;) {
      // Key names have at most 255 characters, plus the terminator.
      WCHAR child[256];
      DWORD size = sizeof(child) / sizeof(child[0]);
      // The index stays 0 because each deleted child moves the next one to the front; counting up
      // would skip some.
      rc = RegEnumKeyExW(key.Get(), 0, child, &size, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc == ERROR_SUCCESS) rc = DeleteKeyWithSubkeys(key.Get(), child);
      // Going on after a failed delete would meet the same child at index 0 for ever.
      if (rc != ERROR_SUCCESS) return rc;
    }
  }  // closed before the key itself goes
  return RegDeleteKeyW(parent, name);
}

// The error text, when asked for, is filled for syntax errors only; a failed registry call comes
// back as the result code alone.
HRESULT RunRegistrationScript(const std::wstring& script, const std::wstring& modulePath, RegistrarAction action,
                              std::wstring* error) {
  std::vector<Token> tokens;
  std::wstring message;
  if (!Tokenize(ReplaceModule(script, modulePath), tokens, message)) {
    if (error) *error = message;
    return E_INVALIDARG;
  }
  std::vector<RootNode> roots;
  HRESULT hr = Parser(std::move(tokens)).Parse(roots, message);
  if (hr != S_OK) {
    if (error) *error = message;
    return hr;
  }
  Applier applier;
  for (const RootNode& root : roots)
    for (const KeyNode& key : root.keys) {
      if (action == RegistrarAction::Register) {
        hr = applier.Register(root.root, key);
        if (hr != S_OK) return hr;
      } else {
        applier.Unregister(root.root, key);
      }
    }
  return S_OK;
}

}  // namespace hivora
