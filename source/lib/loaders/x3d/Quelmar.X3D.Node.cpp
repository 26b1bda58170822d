#include "lib/loaders/x3d/Quelmar.X3D.Node.h"

#include "lib/formats/obm/Quelmar.DefTypes.Utils.h"
#include "lib/loaders/x3d/Quelmar.X3D.Document.h"

QX_XML_NODE_CLASS(TQuelmarX3DNode, "Quelmar.X3D.Node.TQuelmarX3DNode", TQx_XmlElement)
QX_XML_NODE_CLASS(TQuelmarX3DDefinition, "Quelmar.X3D.Node.TQuelmarX3DDefinition", TQuelmarX3DNode)
QX_XML_NODE_CLASS(TQuelmarX3DChild, "Quelmar.X3D.Node.TQuelmarX3DChild", TQuelmarX3DDefinition)

std::string X3DLowerCase(std::string_view AText)
{
  std::string result(AText);
  for (char& c : result)
    if (c >= 'A' && c <= 'Z')
      c = char(c - 'A' + 'a');
  return result;
}

TQuelmarX3DDocument* TQuelmarX3DNode::X3DDocument() const
{
  return dynamic_cast<TQuelmarX3DDocument*>(document());
}

void TQuelmarX3DNode::SetDEF(std::string_view AValue)
{
  setAttributeRaw("DEF", AValue);
  if (TQuelmarX3DDocument* doc = X3DDocument())
    doc->NoteDEF(this, AValue);
}

TQuelmarX3DNode* TQuelmarX3DNode::UseNode() const
{
  if (FUseNode)
    return FUseNode;
  const std::string use = Use();
  if (use.empty())
    return nullptr;
  TQuelmarX3DDocument* doc = X3DDocument();
  return doc ? doc->FindByDEF(name(), use) : nullptr;
}

std::string TQuelmarX3DNode::GetQualifiedComponentName() const
{
  const std::string def = DEF();
  if (!def.empty())
    return ToValidIdentifier(def);
  const std::string use = Use();
  if (!use.empty())
    return ToValidIdentifier(use);
  return {};
}

void TQuelmarX3DNode::LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName)
{
  if (ALowerName == "use" && !AAttr.rawText().empty())
    if (TQuelmarX3DDocument* doc = X3DDocument()) {
      TQuelmarX3DNode* found = doc->FindByDEF(name(), AAttr.rawText());
      // A node never stands for itself (a DEF and a USE of the same name on one element).
      if (found != this)
        FUseNode = found;
    }
}

TCustomDef* TQuelmarX3DNode::ToDefinition(TX3DCache& ACache, TCustomDef* ADef)
{
  ConvertChildren(ACache, ADef);
  return nullptr;
}

void TQuelmarX3DNode::ConvertChildren(TX3DCache& ACache, TCustomDef* ADef)
{
  if (!nodes())
    return;
  for (TQx_XmlElement* child : *nodes())
    if (auto* node = dynamic_cast<TQuelmarX3DNode*>(child))
      node->ToDefinition(ACache, ADef);
}

bool TQuelmarX3DNode::AttrBoolean(const TQx_XmlAttribute& AAttr) const
{
  return document()->StringToValue(AAttr.rawText()).AsBoolean();
}

double TQuelmarX3DNode::AttrNumber(const TQx_XmlAttribute& AAttr) const
{
  return document()->StringToValue(AAttr.rawText()).AsExtended();
}

bool TQuelmarX3DNode::LiveBoolean(std::string_view AName, bool ADefault) const
{
  std::string_view text;
  if (!findAttributeText(AName, text))
    return ADefault;
  return document()->StringToValue(text).AsBoolean();
}

double TQuelmarX3DNode::LiveNumber(std::string_view AName, double ADefault) const
{
  std::string_view text;
  if (!findAttributeText(AName, text))
    return ADefault;
  return document()->StringToValue(text).AsExtended();
}
