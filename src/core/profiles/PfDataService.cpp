/*
 * Reads the XML catalogue into profile objects in three levels: the index lists categories, each
 * category refers to profile files, and each codec entry of a profile refers to a codec file. One
 * class wraps a parsed file and its checks, another keeps the codec files of a load, and a reader
 * merges a profile's entries with them. Values set in the profile's entry override those of the
 * codec file where both may give them. Any fault is thrown as EProfileLoadError and ends the load
 * at once, leaving the categories completed before it in place.
 */
#include "profiles/PfDataService.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "profiles/PFTools.h"

namespace {

// Catalogue files are small; anything larger is refused before parsing.
constexpr std::streamoff kMaxFileBytes = 16 * 1024 * 1024;

// A null content counts as blank. xmlChar is unsigned, so UTF-8 bytes from 0x80 up count as real
// text.
bool IsBlankText(const xmlChar* s) {
  if (!s) return true;
  for (; *s; ++s)
    if (*s > 0x20) return false;
  return true;
}

bool NameIs(const xmlNode* node, const char* name) {
  return node->name && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// Accepts null and unnamed nodes, so an error text can be built from whatever node is at hand.
std::string NodeName(const xmlNode* node) {
  return node && node->name ? reinterpret_cast<const char*>(node->name) : "";
}

const char* KindName(xmlElementType type) {
  switch (type) {
    case XML_TEXT_NODE:
      return "text";
    case XML_CDATA_SECTION_NODE:
      return "character data";
    case XML_COMMENT_NODE:
      return "comment";
    case XML_PI_NODE:
      return "processing instruction";
    case XML_ENTITY_REF_NODE:
      return "entity reference";
    case XML_ELEMENT_NODE:
      return "element";
    default:
      return "node";
  }
}

// Has the variadic signature libxml2 expects of a generic error handler and drops the message.
void IgnoreGenericError(void*, const char*, ...) {}

// Replaces libxml2's per-thread generic error handler for its lifetime.
class TQuietGenericErrors {
 public:
  // The initialisers save the current handler and context before the body replaces them; the other
  // order would save the silent handler itself.
  TQuietGenericErrors() : FHandler(xmlGenericError), FContext(xmlGenericErrorContext) {
    xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);
  }
  // Running in the destructor, the restore also happens when parsing leaves by an exception.
  ~TQuietGenericErrors() { xmlSetGenericErrorFunc(FContext, FHandler); }
  TQuietGenericErrors(const TQuietGenericErrors&) = delete;
  TQuietGenericErrors& operator=(const TQuietGenericErrors&) = delete;

 private:
  xmlGenericErrorFunc FHandler;
  void* FContext;
};

// One parsed catalogue file. Every failure is thrown as EProfileLoadError whose text names
// the file, the line where known and what is wrong: the message the loader passes up.
class TXmlFile {
 public:
  // Reads the whole file into memory and parses it there, so a constructed object always has a
  // document and a root element.
  explicit TXmlFile(std::string path) : FPath(std::move(path)) {
    std::ifstream in(FPath, std::ios::binary);
    if (!in) Fail(std::string("cannot open file: ") + std::strerror(errno));
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg gives -1 when the position cannot be determined, for example after a failed seek.
    if (size < 0) Fail("cannot read file");
    if (size > kMaxFileBytes) Fail("file is too large for a catalogue file");
    in.seekg(0, std::ios::beg);
    std::string bytes(static_cast<size_t>(size), '\0');
    // An empty file skips the read and is refused by Parse, since it yields no document.
    if (size > 0 && !in.read(bytes.data(), size)) Fail("cannot read file");
    Parse(bytes);
  }

  // Frees the whole tree, so the nodes handed out by Root and Child are valid only as long as this
  // object. Texts and attributes are returned as copies and may outlive it.
  ~TXmlFile() {
    if (FDoc) xmlFreeDoc(FDoc);
  }
  TXmlFile(const TXmlFile&) = delete;
  TXmlFile& operator=(const TXmlFile&) = delete;

  xmlNode* Root() const { return FRoot; }

  // First child element with the name, or nullptr.
  static xmlNode* Child(const xmlNode* parent, const char* name) {
    // A null parent yields null, which lets callers look below an optional element without testing
    // it first.
    if (!parent) return nullptr;
    for (xmlNode* n = parent->children; n; n = n->next)
      if (n->type == XML_ELEMENT_NODE && NameIs(n, name)) return n;
    return nullptr;
  }

  xmlNode* RequiredChild(const xmlNode* parent, const char* name) const {
    xmlNode* n = Child(parent, name);
    // The missing element has no line of its own, so the message points at its parent.
    if (!n) Fail(parent, "element \"" + std::string(name) + "\" is missing in \"" + NodeName(parent) + "\"");
    return n;
  }

  // The element's one text or character-data child; no children reads as the empty text.
  std::string Text(const xmlNode* element) const {
    // A comment inside the text splits it into several child nodes and is therefore refused, as is
    // text mixed with a character-data section. The text is returned untrimmed.
    const xmlNode* first = element->children;
    if (!first) return {};
    if (first->next || (first->type != XML_TEXT_NODE && first->type != XML_CDATA_SECTION_NODE))
      Fail(element, "element \"" + NodeName(element) + "\" must hold one text and nothing else");
    return first->content ? reinterpret_cast<const char*>(first->content) : "";
  }

  std::string RequiredText(const xmlNode* parent, const char* name) const {
    const xmlNode* n = RequiredChild(parent, name);
    std::string text = Text(n);
    // Only a text of no characters counts as empty; one made of spaces passes.
    if (text.empty()) Fail(n, "element \"" + std::string(name) + "\" is empty");
    return text;
  }

  // Tells a present but empty attribute from a missing one, which Attr alone cannot do. The
  // override rules depend on that difference.
  static bool HasAttr(const xmlNode* element, const char* name) {
    return xmlHasProp(element, reinterpret_cast<const xmlChar*>(name)) != nullptr;
  }

  // A missing attribute reads as the empty text.
  static std::string Attr(const xmlNode* element, const char* name) {
    // xmlGetProp returns an allocated copy that the caller must release with xmlFree.
    xmlChar* value = xmlGetProp(element, reinterpret_cast<const xmlChar*>(name));
    if (!value) return {};
    std::string out(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return out;
  }

  std::string RequiredAttr(const xmlNode* element, const char* name) const {
    std::string value = Attr(element, name);
    if (value.empty())
      Fail(element,
           "attribute \"" + std::string(name) + "\" of element \"" + NodeName(element) + "\" is missing or empty");
    return value;
  }

  // Calls visit for each child taken by position, in order: elements only (blank text
  // between them is layout). Any other node stops the walk where it is met.
  template <typename Visit>
  void ForEachPositional(const xmlNode* parent, Visit visit) const {
    // Element names are not checked here, so any element counts as an entry. A comment or stray
    // text between entries raises an error instead of being skipped.
    for (xmlNode* n = parent->children; n; n = n->next) {
      if (n->type == XML_ELEMENT_NODE)
        visit(n);
      else if (n->type == XML_TEXT_NODE && IsBlankText(n->content))
        continue;
      else
        Fail(n, std::string("unexpected ") + KindName(n->type) + " among the children of \"" + NodeName(parent) + "\"");
    }
  }

  [[noreturn]] void Fail(const std::string& what) const { throw EProfileLoadError(FPath + ": " + what); }
  [[noreturn]] void Fail(const xmlNode* at, const std::string& what) const {
    // Without a node or a recorded line number the message falls back to naming the file alone.
    if (at && at->line > 0) throw EProfileLoadError(FPath + ":" + std::to_string(at->line) + ": " + what);
    Fail(what);
  }

 private:
  void Parse(const std::string& bytes) {
    // No network, no external entities or DTDs, no entity substitution; libxml2 keeps its
    // default nesting limit. Diagnostics are collected from the context, not printed.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    // Encoding conversion faults are also reported through the thread's generic handler,
    // which prints to stderr; silence it while this file is parsed.
    TQuietGenericErrors quiet;
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) Fail("out of memory");
    // The bytes are already in memory; the path only serves as the document's name. With no
    // encoding given, libxml2 determines it from the content. The size limit checked in the
    // constructor keeps the cast to int exact.
    FDoc = xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), FPath.c_str(), nullptr, options);
    std::string message;
    int line = 0;
    // The error record belongs to the parser context, so its text and line are copied before the
    // context is freed below.
    if (const xmlError* err = xmlCtxtGetLastError(ctxt); err && err->message) {
      message = err->message;
      line = err->line;
    }
    const bool wellFormed = ctxt->wellFormed != 0;
    xmlFreeParserCtxt(ctxt);
    // Both conditions are tested because a document pointer alone does not prove that the input
    // was well formed.
    if (!FDoc || !wellFormed) {
      while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
      if (message.empty()) message = "not a well-formed XML document";
      // A parse error has a line but no node to take it from, so the file:line: text form is built
      // here by hand.
      if (line > 0) throw EProfileLoadError(FPath + ":" + std::to_string(line) + ": " + message);
      Fail(message);
    }
    FRoot = xmlDocGetRootElement(FDoc);
    if (!FRoot) Fail("document has no root element");
  }

  std::string FPath;
  xmlDocPtr FDoc = nullptr;
  xmlNode* FRoot = nullptr;
};

// A reference such as codec\a.xml becomes codec/a.xml. The result is still relative; callers put
// the catalogue folder in front of it.
std::string FileRef(std::string href) {
  // Catalogues written on other systems may use "\" inside references.
  for (char& c : href)
    if (c == '\\') c = '/';
  return href;
}

// The codec files of one catalogue load, each parsed on its first reference and kept until the
// load ends: many entries share a codec file, and every entry still gets objects of its own.
class TCodecFiles {
 public:
  const TXmlFile& Get(const std::string& path) {
    auto it = FFiles.find(path);
    // The file is parsed before the map gains an entry, so a failing file leaves nothing behind.
    // The map holds pointers, which keeps returned references valid while further files are added.
    // The key is the path text, so two spellings of one path are parsed separately.
    if (it == FFiles.end()) it = FFiles.emplace(path, std::make_unique<TXmlFile>(path)).first;
    return *it->second;
  }

 private:
  std::map<std::string, std::unique_ptr<TXmlFile>> FFiles;
};

// Reads the profile file at path, its codec entries and their codec files.
class TProfileReader {
 public:
  TProfileReader(const std::string& dir, TCodecFiles& codecFiles, TProfile& profile)
      : FDir(dir), FCodecFiles(codecFiles), FProfile(profile) {}

  // Fills the profile field by field and throws at the first fault, which can leave it half
  // filled; the caller adds it to its category only after this returns.
  void Read(const std::string& href) {
    TXmlFile pf(FDir + FileRef(href));
    xmlNode* root = pf.Root();
    FProfile.UniqueId = pf.RequiredAttr(root, "unique_id");
    FProfile.Name = pf.RequiredText(root, "name");
    FProfile.FullName = pf.RequiredText(root, "full_name");
    FProfile.Desc = pf.RequiredText(root, "desc");
    FProfile.FullNameEn = OptionalText(pf, root, "full_name_en");
    FProfile.DescEn = OptionalText(pf, root, "desc_en");
    FProfile.Icon = pf.RequiredText(root, "icon");
    FProfile.Catalog = pf.RequiredText(root, "catalog");
    xmlNode* ext = pf.RequiredChild(root, "ext_name");
    // One element serves twice: its "items" attribute gives the list of extensions, its text the
    // single extension name.
    FProfile.SetExtNameItems(pf.RequiredAttr(ext, "items"));
    FProfile.ExtName = pf.RequiredText(root, "ext_name");

    // A profile may lack either codec section, but a section that is there must name its default.
    if (xmlNode* vcodec = TXmlFile::Child(root, "vcodec")) {
      FProfile.DefaultVCodec = pf.RequiredAttr(vcodec, "default");
      pf.ForEachPositional(vcodec, [&](xmlNode* entry) { ReadVideoEntry(pf, entry); });
    }
    if (xmlNode* acodec = TXmlFile::Child(root, "acodec")) {
      FProfile.DefaultACodec = pf.RequiredAttr(acodec, "default");
      pf.ForEachPositional(acodec, [&](xmlNode* entry) { ReadAudioEntry(pf, entry); });
    }
    // Only the presence of the element counts; nothing inside it is read.
    if (TXmlFile::Child(root, "metadata")) FProfile.Metadata = std::make_unique<TMetadata>();
    FProfile.Options = OptionsText(pf, root);
  }

 private:
  // The text of an optional child; empty when it is missing.
  static std::string OptionalText(const TXmlFile& file, const xmlNode* parent, const char* name) {
    const xmlNode* child = TXmlFile::Child(parent, name);
    return child ? file.Text(child) : std::string();
  }

  // The optional "options" child's text: option lines for the encoder or the muxer.
  static std::string OptionsText(const TXmlFile& file, const xmlNode* parent) {
    return OptionalText(file, parent, "options");
  }

  // The merge rule of an overridable single list: the entry's own element e wins for the
  // list when it carries "items", for the default text whenever it exists.
  template <typename SetList>
  static void MergeList(const TXmlFile& pf, const xmlNode* e, const TXmlFile& cf, const xmlNode* c, std::string& value,
                        SetList setList) {
    // If the entry holds the text 8000 without "items" and the codec file has a list with the text
    // 4000, the list comes from the codec file and the value is 8000. An entry element with no
    // text sets an empty value and does not fall back.
    if (e) {
      // Tested by presence: an empty "items" in the entry still overrides the codec file's list,
      // whereas an empty one in the codec file is an error.
      if (TXmlFile::HasAttr(e, "items"))
        setList(TXmlFile::Attr(e, "items"));
      else if (c)
        setList(cf.RequiredAttr(c, "items"));
      value = pf.Text(e);
    } else if (c) {
      setList(cf.RequiredAttr(c, "items"));
      value = cf.Text(c);
    }
  }

  // Builds one video codec from the entry and its codec file. The entry may override codec, size,
  // bitrate and frame rate; the remaining settings come from the codec file.
  void ReadVideoEntry(const TXmlFile& pf, const xmlNode* entry) {
    const std::string href = pf.RequiredAttr(entry, "href");
    const xmlNode* eCodec = TXmlFile::Child(entry, "codec");
    const xmlNode* eSize = TXmlFile::Child(entry, "size");
    const xmlNode* eBitrate = TXmlFile::Child(entry, "bitrate");
    const xmlNode* eFrameRate = TXmlFile::Child(entry, "frame_rate");

    // The codec file is loaded even when the entry overrides everything it can, so the reference
    // must name a valid file in any case.
    const TXmlFile& cf = FCodecFiles.Get(FDir + FileRef(href));
    // May be null when the entry names its own codec. The lookups below then find nothing, and
    // only the entry's values are used.
    const xmlNode* cv = TXmlFile::Child(cf.Root(), "vcodec");
    auto v = std::make_unique<TVideoCodc>();
    v->Name = pf.RequiredAttr(entry, "name");
    if (eCodec)
      v->Codec = pf.Text(eCodec);
    else if (cv)
      v->Codec = cf.RequiredText(cv, "codec");
    else
      cf.Fail(cf.Root(), "element \"vcodec\" with its \"codec\" is missing in \"" + NodeName(cf.Root()) + "\"");

    const xmlNode* cSize = TXmlFile::Child(cv, "size");
    // The list and its data belong together, so the entry's pair is used only when both attributes
    // are there; with just one, the codec file's pair is taken. The size text comes from the entry
    // either way.
    if (eSize) {
      if (TXmlFile::HasAttr(eSize, "items") && TXmlFile::HasAttr(eSize, "item_data"))
        v->SetSizeItems(TXmlFile::Attr(eSize, "items"), TXmlFile::Attr(eSize, "item_data"));
      else if (cSize)
        v->SetSizeItems(TXmlFile::Attr(cSize, "items"), TXmlFile::Attr(cSize, "item_data"));
      v->Size = pf.Text(eSize);
    } else if (cSize) {
      v->SetSizeItems(TXmlFile::Attr(cSize, "items"), TXmlFile::Attr(cSize, "item_data"));
      v->Size = cf.Text(cSize);
    }

    MergeList(pf, eBitrate, cf, TXmlFile::Child(cv, "bitrate"), v->Bitrate,
              [&](const std::string& items) { v->SetBitrateItems(items); });

    const xmlNode* cFrameRate = TXmlFile::Child(cv, "frame_rate");
    auto frameRateFromCodecFile = [&] {
      // Fetched in a statement of its own because the order in which call arguments are evaluated
      // is unspecified; this way a missing "items" is reported before a missing "item_data".
      const std::string items = cf.RequiredAttr(cFrameRate, "items");
      v->SetFrameRateItems(items, cf.RequiredAttr(cFrameRate, "item_data"));
    };
    if (eFrameRate) {
      // As for the size, both attributes must be present, but here an empty "item_data" is an
      // error.
      if (TXmlFile::HasAttr(eFrameRate, "items") && TXmlFile::HasAttr(eFrameRate, "item_data")) {
        const std::string items = TXmlFile::Attr(eFrameRate, "items");
        v->SetFrameRateItems(items, pf.RequiredAttr(eFrameRate, "item_data"));
      } else if (cFrameRate) {
        frameRateFromCodecFile();
      }
      v->FrameRate = pf.Text(eFrameRate);
    } else if (cFrameRate) {
      frameRateFromCodecFile();
      v->FrameRate = cf.Text(cFrameRate);
    }

    // From here on only the codec file is consulted, so an entry cannot override these settings.
    // Each element is optional, but one that is present must carry its list attributes.
    if (const xmlNode* zoom = TXmlFile::Child(cv, "zoom")) {
      const std::string items = cf.RequiredAttr(zoom, "items");
      v->SetZoomItems(items, cf.RequiredAttr(zoom, "item_data"));
      v->Zoom = cf.Text(zoom);
    }
    if (const xmlNode* aspect = TXmlFile::Child(cv, "aspect")) {
      const std::string items = cf.RequiredAttr(aspect, "items");
      v->SetAspectItems(items, cf.RequiredAttr(aspect, "item_data"));
      v->Aspect = cf.Text(aspect);
    }
    if (const xmlNode* level = TXmlFile::Child(cv, "level")) {
      v->SetLevelItems(cf.RequiredAttr(level, "items"));
      v->Level = cf.Text(level);
    }
    // Any text switches the flag on, even "0" or "no"; an empty element switches it off. The same
    // holds for the pass flag below.
    if (const xmlNode* sq = TXmlFile::Child(cv, "same_quality")) v->SameQuality = !cf.Text(sq).empty();
    if (const xmlNode* pass = TXmlFile::Child(cv, "pass")) v->Pass = !cf.Text(pass).empty();
    if (cv) v->Options = OptionsText(cf, cv);
    // Added last, so the profile holds only codecs that were read completely.
    FProfile.VideoCodecs.push_back(std::move(v));
  }

  // Unlike a video entry, an audio entry cannot name its own codec, so the codec file must have an
  // "acodec" element with a codec text. Only bitrate and sample rate can be overridden.
  void ReadAudioEntry(const TXmlFile& pf, const xmlNode* entry) {
    const std::string href = pf.RequiredAttr(entry, "href");
    const xmlNode* eBitrate = TXmlFile::Child(entry, "bitrate");
    const xmlNode* eSampleRate = TXmlFile::Child(entry, "sample_rate");

    const TXmlFile& cf = FCodecFiles.Get(FDir + FileRef(href));
    const xmlNode* ca = cf.RequiredChild(cf.Root(), "acodec");
    auto a = std::make_unique<TAudioCodc>();
    a->Name = pf.RequiredAttr(entry, "name");
    a->Codec = cf.RequiredText(ca, "codec");
    MergeList(pf, eBitrate, cf, TXmlFile::Child(ca, "bitrate"), a->Bitrate,
              [&](const std::string& items) { a->SetBitrateItems(items); });
    MergeList(pf, eSampleRate, cf, TXmlFile::Child(ca, "sample_rate"), a->SampleRate,
              [&](const std::string& items) { a->SetSampleRateItems(items); });
    // Channels and the two settings after it come from the codec file alone and may be missing.
    if (const xmlNode* channels = TXmlFile::Child(ca, "channels")) {
      const std::string items = cf.RequiredAttr(channels, "items");
      a->SetChannelsItems(items, cf.RequiredAttr(channels, "item_data"));
      a->Channels = cf.Text(channels);
    }
    if (const xmlNode* cbr = TXmlFile::Child(ca, "cbrorvbr")) {
      a->SetCbrOrVbrItems(cf.RequiredAttr(cbr, "items"));
      a->CbrOrVbr = cf.Text(cbr);
    }
    if (const xmlNode* vbr = TXmlFile::Child(ca, "vbrquality")) {
      a->SetVbrQualityItems(cf.RequiredAttr(vbr, "items"));
      a->VbrQuality = cf.Text(vbr);
    }
    a->Options = OptionsText(cf, ca);
    FProfile.AudioCodecs.push_back(std::move(a));
  }

  // All three are references to the caller's objects, so a reader must not outlive the load that
  // created it. The folder must end with "/" because references are appended to it directly.
  const std::string& FDir;
  TCodecFiles& FCodecFiles;
  TProfile& FProfile;
};

}  // namespace

TPfDataService::TPfDataService() : TPfDataService(TPFTools::ProgramDir()) {}

TPfDataService::TPfDataService(std::string baseDir) : FBaseDir(std::move(baseDir)) {
  // An empty base stays empty, which makes the catalogue paths relative to the working directory.
  if (!FBaseDir.empty() && FBaseDir.back() != '/') FBaseDir.push_back('/');
  static std::once_flag init;
  // Initialises libxml2 once per process, before any instance can parse, even if several are
  // constructed at the same time on different threads.
  std::call_once(init, [] { xmlInitParser(); });
}

// Returns true or throws; a failure is not reported through the return value. Profile and codec
// references are both resolved against the catalogue folder, not against the file that contains
// them.
bool TPfDataService::LoadCatalogue(const std::string& folder, const std::string& indexName) {
  std::string dir = FBaseDir + FileRef(folder);
  if (!dir.empty() && dir.back() != '/') dir.push_back('/');
  TXmlFile index(dir + indexName);
  xmlNode* root = index.Root();
  FGeneral.SetName(index.RequiredText(root, "name"));
  xmlNode* catalog = index.RequiredChild(root, "catalog");
  // Lives for this one call, so a later load reads the codec files from disk again.
  TCodecFiles codecFiles;
  index.ForEachPositional(catalog, [&](xmlNode* node) {
    auto category = std::make_unique<TProfileAdp>();
    category->Name = index.RequiredAttr(node, "name");
    category->Icon = index.RequiredAttr(node, "icon");
    category->ViewName = index.RequiredAttr(node, "viewname");
    // The one optional attribute of a category: when missing it reads as empty instead of failing
    // the load.
    category->ViewNameEn = TXmlFile::Attr(node, "viewname_en");
    index.ForEachPositional(node, [&](xmlNode* ref) {
      auto profile = std::make_unique<TProfile>();
      TProfileReader(dir, codecFiles, *profile).Read(index.RequiredAttr(ref, "href"));
      category->Profiles.push_back(std::move(profile));
    });
    // Copied first because the next call moves the category away, and its arguments may be
    // evaluated in either order.
    std::string name = category->Name;
    // Reached only after every profile of the category was read. If the third category fails, the
    // first two stay and nothing of the third is added.
    FGeneral.AddCategory(std::move(name), std::move(category));
  });
  return true;
}
