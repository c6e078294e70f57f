// The words on a picture, read by Tesseract, and the language data it has to read them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brannock {

/// One word as read: its text in UTF-8 and its box in pixels of the upright picture, origin
/// at the top left, right and bottom exclusive.
struct RecognisedWord {
  std::string text;
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

/// One line of words, left to right. `top` and `bottom` bound the line's letters; `baseline`
/// is the pixel row its letters stand on (where the line's sloped baseline crosses its
/// middle), between them.
struct RecognisedLine {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int baseline = 0;
  std::vector<RecognisedWord> words;  ///< never empty
};

/// The words of one picture of `width` x `height` pixels, line by line in reading order.
struct RecognisedText {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<RecognisedLine> lines;
};

/// The folder Tesseract reads its language data from: $TESSDATA_PREFIX when set (Tesseract
/// 5.4 and later ignore it when it does not exist), else the folder built into the library.
/// Ends with '/'.
std::string TextLanguageFolder();

/// The languages whose data is installed in TextLanguageFolder(), sorted, without "osd"
/// (orientation and script detection, which reads no words); empty when there are none.
std::vector<std::string> InstalledTextLanguages();

/// The first language of `languages` (Tesseract's names joined with '+', as "deu+eng")
/// whose data is not installed; empty when all are, and for an empty list (no language
/// asked for). A name with other characters than letters, digits, '_' and '-' is returned
/// as it stands, and the whole list for an empty name ("deu+"): no data answers to them.
std::string MissingTextLanguage(const std::string& languages);

/// "English (eng)", "German (deu)", ... for the common languages; any other code alone.
std::string TextLanguageName(const std::string& code);

/// Reads the words of the picture in the file at `imagePath` as ImageFile gives it (upright,
/// over white, a palette expanded) in `languages`, at `dpi` dots per inch (300 when 0 or
/// less). Each calling thread keeps one engine, made single-threaded, for its next call with
/// the same languages. Prints nothing. True with the words in `text` (no lines for a picture
/// without text); false, with `text` empty, when the picture cannot be decoded, the language
/// data cannot be loaded or recognition fails.
bool RecogniseText(const std::string& imagePath, const std::string& languages, double dpi,
                   RecognisedText& text);

}  // namespace brannock
