#pragma once
// Helpers shared by the xml suites.
#include <memory>

#include "lib/xml/Quelmar.Xml.Document.h"

namespace xmltest {

// Gives the document the root a loaded text has (an element "xml" of kind qxDocument, written as
// the declaration) and returns it, so that trees built in code save like parsed ones.
inline TQx_XmlElement* makeDeclarationRoot(TQx_XmlDocument& doc)
{
  doc.setRoot(std::make_unique<TQx_XmlElement>(&doc, nullptr, "", "xml"));
  TQx_XmlElement* root = doc.rootElement();
  root->setKind(qxDocument);
  return root;
}

} // namespace xmltest
