#include "text_recognition.h"

#include <dirent.h>
#include <dlfcn.h>
#include <leptonica/allheaders.h>
#include <sys/stat.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "image_file.h"

namespace brannock {

namespace {

constexpr double kDefaultDpi = 300;
constexpr const char* kDataSuffix = ".traineddata";

// Tesseract's traces go to the file its global "debug_file" names, or else to the standard
// error stream, which the console keeps for its own lines. Leptonica has its own switch.
// Both are set once, before any engine exists, since engines on other threads read them.
void SilenceLibraries(tesseract::TessBaseAPI& api) {
  static std::once_flag once;
  std::call_once(once, [&api] {
    setMsgSeverity(L_SEVERITY_NONE);
    api.SetVariable("debug_file", "/dev/null");
  });
}

// Debian builds Tesseract with OpenMP, whose teams of four threads in the LSTM would run on
// every recognising thread at once: on two cores that doubled the time of a page. The limit
// on active parallel levels belongs to the calling thread (OMP_THREAD_LIMIT is read only
// when the runtime loads), so each recognising thread sets it for itself. The runtime is
// asked for by name: a library built without OpenMP brings none, and then needs nothing.
void KeepThreadSingle() {
  using SetLevels = void (*)(int);
  static const SetLevels setLevels =
      reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
  if (setLevels) setLevels(0);
}

bool IsInstalled(const std::string& folder, const std::string& language) {
  struct stat info;
  const std::string path = folder + language + kDataSuffix;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsLanguageName(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

std::vector<std::string> SplitLanguages(const std::string& languages) {
  std::vector<std::string> names;
  size_t start = 0;
  for (;;) {
    const size_t plus = languages.find('+', start);
    names.push_back(languages.substr(start, plus - start));
    if (plus == std::string::npos) return names;
    start = plus + 1;
  }
}

// The engine of the calling thread, kept for its next page.
struct Engine {
  std::string languages;
  std::unique_ptr<tesseract::TessBaseAPI> api;
};

tesseract::TessBaseAPI* EngineFor(const std::string& languages) {
  thread_local Engine engine;
  if (engine.api && engine.languages == languages) return engine.api.get();
  engine.api.reset();
  auto api = std::make_unique<tesseract::TessBaseAPI>();
  SilenceLibraries(*api);
  if (api->Init(nullptr, languages.c_str()) != 0) return nullptr;
  engine.api = std::move(api);
  engine.languages = languages;
  return engine.api.get();
}

// The samples Tesseract takes: grey or RGB, 8 bits. A palette becomes grey when all its
// colours are grey.
bool TesseractSamples(PlainPicture& picture, std::vector<uint8_t>& samples, int& channels) {
  const PlainPngLayout& layout = picture.layout;
  if (layout.colour != PngColour::kPalette) {
    channels = layout.colour == PngColour::kGrey ? 1 : 3;
    samples = std::move(picture.samples);
    return samples.size() == size_t{layout.width} * layout.height * channels;
  }
  const std::vector<uint8_t>& palette = layout.palette;
  bool grey = true;
  for (size_t i = 0; i + 2 < palette.size(); i += 3)
    grey = grey && palette[i] == palette[i + 1] && palette[i] == palette[i + 2];
  channels = grey ? 1 : 3;
  samples.resize(picture.samples.size() * channels);
  const size_t entries = palette.size() / 3;
  for (size_t i = 0; i < picture.samples.size(); ++i) {
    const size_t entry = std::min<size_t>(picture.samples[i], entries ? entries - 1 : 0);
    for (int c = 0; c < channels; ++c)
      samples[i * channels + c] = entries ? palette[entry * 3 + c] : 0;
  }
  return true;
}

void ReadWords(tesseract::TessBaseAPI& api, RecognisedText& text) {
  std::unique_ptr<tesseract::ResultIterator> words(api.GetIterator());
  if (!words) return;
  constexpr auto kLine = tesseract::RIL_TEXTLINE;
  constexpr auto kWord = tesseract::RIL_WORD;
  do {
    if (words->Empty(kWord)) continue;
    std::unique_ptr<char[]> utf8(words->GetUTF8Text(kWord));
    RecognisedWord word;
    if (!utf8 || !words->BoundingBox(kWord, &word.left, &word.top, &word.right, &word.bottom))
      continue;
    word.text = utf8.get();
    word.text.erase(std::remove_if(word.text.begin(), word.text.end(),
                                   [](char c) { return c == ' ' || c == '\n' || c == '\t'; }),
                    word.text.end());
    if (word.text.empty() || word.right <= word.left || word.bottom <= word.top) continue;
    if (words->IsAtBeginningOf(kLine) || text.lines.empty()) {
      RecognisedLine line;
      words->BoundingBox(kLine, &line.left, &line.top, &line.right, &line.bottom);
      int x1, y1, x2, y2;
      line.baseline = words->Baseline(kLine, &x1, &y1, &x2, &y2)
                          ? static_cast<int>(std::lround((y1 + y2) * 0.5))
                          : line.bottom;
      line.baseline = std::clamp(line.baseline, line.top, line.bottom);
      text.lines.push_back(std::move(line));
    }
    text.lines.back().words.push_back(std::move(word));
  } while (words->Next(kWord));
  std::erase_if(text.lines, [](const RecognisedLine& line) { return line.words.empty(); });
}

}  // namespace

std::string TextLanguageFolder() {
  // The library resolves its folder when it is asked for a language; one that no data file
  // answers to makes it do only that, and its answer stays readable after the refusal.
  tesseract::TessBaseAPI api;
  SilenceLibraries(api);
  api.Init(nullptr, "brannock-folder-probe");
  const char* folder = api.GetDatapath();
  std::string path = folder ? folder : "";
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

std::vector<std::string> InstalledTextLanguages() {
  std::vector<std::string> languages;
  const std::string folder = TextLanguageFolder();
  DIR* dir = opendir(folder.c_str());
  if (!dir) return languages;
  const std::string suffix = kDataSuffix;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
    const std::string language = name.substr(0, name.size() - suffix.size());
    if (language != "osd" && IsLanguageName(language) && IsInstalled(folder, language))
      languages.push_back(language);
  }
  closedir(dir);
  std::sort(languages.begin(), languages.end());
  return languages;
}

std::string MissingTextLanguage(const std::string& languages) {
  if (languages.empty()) return languages;
  const std::vector<std::string> names = SplitLanguages(languages);
  for (const std::string& name : names)
    if (!IsLanguageName(name)) return name.empty() ? languages : name;
  const std::string folder = TextLanguageFolder();
  for (const std::string& name : names)
    if (!IsInstalled(folder, name)) return name;
  return {};
}

std::string TextLanguageName(const std::string& code) {
  struct Known {
    const char* code;
    const char* name;
  };
  static const Known kKnown[] = {
      {"ara", "Arabic"},
      {"bul", "Bulgarian"},
      {"cat", "Catalan"},
      {"ces", "Czech"},
      {"chi_sim", "Chinese (Simplified)"},
      {"chi_tra", "Chinese (Traditional)"},
      {"dan", "Danish"},
      {"deu", "German"},
      {"ell", "Greek"},
      {"eng", "English"},
      {"est", "Estonian"},
      {"fin", "Finnish"},
      {"fra", "French"},
      {"gle", "Irish"},
      {"heb", "Hebrew"},
      {"hin", "Hindi"},
      {"hrv", "Croatian"},
      {"hun", "Hungarian"},
      {"ind", "Indonesian"},
      {"isl", "Icelandic"},
      {"ita", "Italian"},
      {"jpn", "Japanese"},
      {"kor", "Korean"},
      {"lat", "Latin"},
      {"lav", "Latvian"},
      {"lit", "Lithuanian"},
      {"nld", "Dutch"},
      {"nor", "Norwegian"},
      {"pol", "Polish"},
      {"por", "Portuguese"},
      {"ron", "Romanian"},
      {"rus", "Russian"},
      {"slk", "Slovak"},
      {"slv", "Slovenian"},
      {"spa", "Spanish"},
      {"srp", "Serbian"},
      {"swe", "Swedish"},
      {"tha", "Thai"},
      {"tur", "Turkish"},
      {"ukr", "Ukrainian"},
      {"vie", "Vietnamese"},
  };
  for (const Known& known : kKnown)
    if (code == known.code) return std::string(known.name) + " (" + code + ")";
  return code;
}

bool RecogniseText(const std::string& imagePath, const std::string& languages, double dpi,
                   RecognisedText& text) {
  text = RecognisedText();
  std::vector<uint8_t> samples;
  int channels = 0;
  uint32_t width = 0, height = 0;
  {
    ImageFile image;
    PlainPicture picture;
    if (!image.Load(imagePath) || !image.TakePlainPicture(picture)) return false;
    width = picture.layout.width;
    height = picture.layout.height;
    if (!TesseractSamples(picture, samples, channels)) return false;
  }
  KeepThreadSingle();
  tesseract::TessBaseAPI* api = EngineFor(languages);
  if (!api) return false;
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  api->SetImage(samples.data(), w, h, channels, w * channels);
  api->SetSourceResolution(
      static_cast<int>(std::lround(std::clamp(dpi > 0 ? dpi : kDefaultDpi, 1.0, 1e5))));
  const bool recognised = api->Recognize(nullptr) == 0;
  if (recognised) {
    text.width = width;
    text.height = height;
    ReadWords(*api, text);
  }
  // The picture's copy inside the engine is large; only the loaded languages are worth
  // keeping until the next page.
  api->Clear();
  return recognised;
}

}  // namespace brannock
