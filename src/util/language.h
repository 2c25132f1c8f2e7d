// The program's two languages: index 0 is Simplified Chinese, 1 is English. A text shown in
// both is one Bilingual pair, and PickLanguage is the one place that turns an index into one
// of its two texts. The window's choice has one owner, LanguageChoice, and every reader asks it.
#pragma once
#include <atomic>
#include <cstdint>

namespace zel {

// A text in both languages (UTF-8 unless its table says otherwise).
struct Bilingual {
  const char* zh;
  const char* en;
};

// The language of a part that has no window to ask (a tool, a test, a part not yet attached)
// and of the window before its settings are read: English.
constexpr int kDefaultLanguage = 1;

// Whether a language index has texts: 0 and 1. A stored index may be any value; where the
// texts are set only for a language that has them, another index leaves them as they are.
constexpr bool HasTexts(int language) { return language == 0 || language == 1; }

// The text for a language index: the Chinese one for 0, the English one for any other index.
// Callers whose texts exist only for 0 and 1 check HasTexts first.
template <typename T>
constexpr T PickLanguage(int language, T zh, T en) {
  return language == 0 ? zh : en;
}
constexpr const char* PickLanguage(int language, const Bilingual& text) {
  return PickLanguage(language, text.zh, text.en);
}

// The language the window shows. The window owns the one instance and changes it; every other
// reader is handed that instance and asks it: the serial engine and its bootloader client
// through the engine's window (RscomWindow::Language), the port menu, the App platform, the
// security manager and the App screen through the window's log part (AppLogHost::Language).
// Reads may come from any thread.
class LanguageChoice {
 public:
  explicit LanguageChoice(int language = kDefaultLanguage) : index_(language) {}
  LanguageChoice(const LanguageChoice&) = delete;
  LanguageChoice& operator=(const LanguageChoice&) = delete;

  int Index() const { return index_.load(); }
  void Set(int language) { index_.store(language); }

 private:
  std::atomic<int32_t> index_;
};

// The choice of a part that has no window (kDefaultLanguage; never changed).
inline const LanguageChoice& NoWindowLanguage() {
  static const LanguageChoice choice;
  return choice;
}

}  // namespace zel
