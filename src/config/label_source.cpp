/*
 * Builds the name-to-text label map from configuration XML. Parse clears the map, parses the text
 * with tinyxml2 and walks every element depth-first through Collect. FindLabel then answers
 * lookups from that map. The embedded helpers unpack the configuration entry from the linked skin
 * archive and feed it to Parse.
 */
#include "config/label_source.h"

#include <tinyxml2.h>

#include "platform/skin_resource.h"
#include "platform/zip_archive.h"
#include "util/text.h"

namespace kv::config {
namespace {

void Collect(const tinyxml2::XMLElement* element, std::map<std::string, std::wstring>& labels) {
  for (; element != nullptr; element = element->NextSiblingElement()) {
    if (std::string(element->Name()) == "Label") {
      const char* name = element->Attribute("name");
      const char* text = element->Attribute("text");
      // emplace keeps an existing key, and the walk visits each element before its children and
      // earlier siblings first. So for a duplicate name, the first label in document order wins.
      if (name != nullptr) labels.emplace(name, FuntionImpl::Utf8ToWide(text != nullptr ? text : ""));
    }
    Collect(element->FirstChildElement(), labels);
  }
}

}  // namespace

bool XmlLabelSource::Parse(const std::string& xmlText) {
  // Cleared first so that a failed parse leaves no labels from an earlier call.
  m_labels.clear();
  tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
  // tinyxml2 skips a UTF-8 byte-order mark itself.
  if (doc.Parse(xmlText.data(), xmlText.size()) != tinyxml2::XML_SUCCESS) return false;
  Collect(doc.FirstChildElement(), m_labels);
  return true;
}

bool XmlLabelSource::FindLabel(const std::string& name, std::wstring& text) const {
  auto it = m_labels.find(name);
  if (it == m_labels.end()) return false;
  text = it->second;
  return true;
}

bool ReadEmbeddedConfigureXml(std::string& text) {
  kv::platform::ZipArchive archive;
  if (!archive.Open(kv::platform::SkinArchiveData(), kv::platform::SkinArchiveSize())) return false;
  return archive.Read(kConfigureEntry, text);
}

bool LoadEmbeddedLabels(XmlLabelSource& source) {
  std::string text;
  return ReadEmbeddedConfigureXml(text) && source.Parse(text);
}

}  // namespace kv::config
