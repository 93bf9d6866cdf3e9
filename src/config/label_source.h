// Where the product settings come from: labels looked up by name, as the configuration file
// "configure/configure.xml" of the skin archive declares them.
#pragma once

#include <map>
#include <string>

namespace kv::config {

// A lookup of setting labels by name. The window's control tree can stand behind it as well as the
// configuration file itself; tests feed their own XML.
class ISettingsSource {
 public:
  virtual ~ISettingsSource() = default;
  // The text of the label called `name`; false (and `text` untouched) when there is no such label.
  virtual bool FindLabel(const std::string& name, std::wstring& text) const = 0;
};

// The labels of a configuration file: every <Label> element with a name attribute, anywhere in the
// document. Its text attribute is the value (missing attribute = empty text). When a name occurs
// twice the first label wins, as a lookup in a control tree would find it first.
class XmlLabelSource : public ISettingsSource {
 public:
  // Parses UTF-8 XML text (a leading byte-order mark is allowed). False when it is not well-formed;
  // the source then holds no labels.
  bool Parse(const std::string& xmlText);
  bool FindLabel(const std::string& name, std::wstring& text) const override;
  std::size_t Size() const { return m_labels.size(); }

 private:
  std::map<std::string, std::wstring> m_labels;
};

// Path of the configuration file inside the skin archive.
inline constexpr const char* kConfigureEntry = "configure/configure.xml";

// Unpacks the configuration file from the skin archive linked into the executable.
bool ReadEmbeddedConfigureXml(std::string& text);

// Reads the embedded configuration file into `source`; false when it is missing or malformed.
bool LoadEmbeddedLabels(XmlLabelSource& source);

}  // namespace kv::config
