/*
 * Exercises the XML helpers in two groups: those that work on a parsed tree through TXMLNode, and
 * the Extract functions, which search raw text without building a tree. The tree tests load a
 * short document, look up children or attributes and check both the result flag and what is left
 * in the output variable. ErrorOf turns a thrown error into its message, so that the exact wording
 * can be compared. Much of the attention goes to telling apart values that are missing, empty and
 * malformed.
 */
#include "common/NXMLUtils.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/Exceptions.h"
#include "support/ErrorOf.h"

namespace {

using platform::Variant;

using testing_support::ErrorOf;

TEST(NXMLUtilsTest, LoadXMLRootSkipsWhatPrecedesTheRoot) {
  // The declaration, the processing instruction and the comment are passed over; the root is the
  // element.
  const TXMLNode root = LoadXMLRoot("<?xml version=\"1.0\"?><?pi x?><!-- c --><ROOT/>");
  EXPECT_EQ(root.NodeName(), "ROOT");
}

TEST(NXMLUtilsTest, LoadXMLRootWithoutAnElement) {
  const std::string longComment = "<!--" + std::string(200, 'x') + "-->";
  // The message quotes no more than the first 100 characters of the text, here the comment's
  // opening mark and 96 of its 200 letters.
  EXPECT_EQ(ErrorOf([&] { LoadXMLRoot(longComment); }),
            "XML format error: root not found!\r\r" + longComment.substr(0, 100));
  EXPECT_EQ(ErrorOf([] { LoadXMLRoot(""); }), "XML format error: root not found!\r\r");
  // Broken markup must be reported as a parse error, not as a document that merely lacks a root.
  const std::string malformed = ErrorOf([] { LoadXMLRoot("<a><b></a>"); });
  EXPECT_NE(malformed, "");
  EXPECT_EQ(malformed.find("root not found"), std::string::npos) << malformed;
}

// Plain text that holds a tag is no document: it does not load with the tag
// as its root.
TEST(NXMLUtilsTest, LoadXMLRootRefusesTextAroundTheRoot) {
  // The three texts have stray content before the element, stray content after it, and a second
  // root element. Each must fail with a position in the message.
  for (const char* text : {"VSK-0042 Нет прав на <b>x</b>", "<b>x</b> и ещё", "<a/><b/>"}) {
    const std::string error = ErrorOf([&] { LoadXMLRoot(text); });
    EXPECT_NE(error.find("\r\nLine: 1, position: "), std::string::npos) << text << ": " << error;
    EXPECT_EQ(error.find("root not found"), std::string::npos) << error;
  }
}

TEST(NXMLUtilsTest, NewXMLRootMakesADocumentWithDeclaration) {
  const TXMLNode root = NewXMLRoot("TASK");
  root.Node.append_attribute("action") = "login";
  // Wrapping the document node instead of the element brings the declaration into the output.
  EXPECT_EQ(NodeXML(root.Wrap(root.Doc->root())),
            "<?xml version=\"1.0\"?><TASK action=\"login\"/>");
}

TEST(NXMLUtilsTest, ChildLookupIgnoresCaseOfLatinLetters) {
  const TXMLNode root = LoadXMLRoot("<R>text<!-- c --><status a=\"1\"/><Status a=\"2\"/></R>");
  TXMLNode child;
  // Both <status> and <Status> match; the first in document order wins, which the attribute value
  // 1 shows.
  ASSERT_TRUE(FindChildNode(root, "STATUS", child));
  EXPECT_STREQ(child.Node.attribute("a").value(), "1");
  // A failed lookup also resets the output node, so the one found before cannot be used by
  // mistake.
  EXPECT_FALSE(FindChildNode(root, "STATU", child));
  EXPECT_FALSE(child);
  EXPECT_EQ(GetChildNode(root, "sTaTuS").Node, root.Node.child("status"));
  EXPECT_EQ(ErrorOf([&] { GetChildNode(root, "missing"); }),
            "XML format error: child node with name \"missing\" not found");
  TXMLNode first;
  EXPECT_TRUE(FirstElementNode(root, first));
  EXPECT_EQ(first.NodeName(), "status");
  // The same variable serves as parent and as output, so the parent must be read before the output
  // is reset.
  EXPECT_FALSE(FirstElementNode(first, first));
}

TEST(NXMLUtilsTest, ChildElementsYieldsOnlyElements) {
  const TXMLNode root = LoadXMLRoot("<R>text<A/><!-- c --><B/><?pi?></R>");
  std::vector<std::string> names;
  for (const TXMLNode& item : ChildElements(root)) names.push_back(item.NodeName());
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B"}));

  const TXMLChildNodeEnumeration enumeration = ChildElements(root);
  TXMLChildNodeEnumerator e = enumeration.GetEnumerator();
  ASSERT_TRUE(e.MoveNext());
  EXPECT_EQ(e.Current().NodeName(), "A");
  ASSERT_TRUE(e.MoveNext());
  EXPECT_EQ(e.Current().NodeName(), "B");
  EXPECT_FALSE(e.MoveNext());
  // Past the last element Current is an empty node, and further MoveNext calls keep returning
  // false.
  EXPECT_FALSE(e.Current());
  EXPECT_FALSE(e.MoveNext());

  int count = 0;
  // Before C++23 the temporary root is destroyed once the range expression has been evaluated, so
  // the enumeration must not depend on that object during the loop.
  for (const TXMLNode& item : ChildElements(LoadXMLRoot("<R>only text</R>"))) count += !!item;
  EXPECT_EQ(count, 0);
}

TEST(NXMLUtilsTest, AttributeReads) {
  const TXMLNode node = LoadXMLRoot("<NODE a=\"x\" empty=\"\"/>");
  Variant v;
  EXPECT_TRUE(GetAttrValue(node, "a", v));
  EXPECT_EQ(v, Variant("x"));
  // Unlike child lookup, attribute lookup is exact about case. A miss sets the output to Null, so
  // the "x" read before does not linger.
  EXPECT_FALSE(GetAttrValue(node, "A", v)) << "attribute names keep their case";
  EXPECT_TRUE(v.IsNull());

  std::string s = "old";
  EXPECT_TRUE(GetAttrStr(node, "empty", s));
  EXPECT_EQ(s, "");
  // A miss empties the string as well. An attribute that is present but empty leaves the same
  // text, so just the returned flag tells the two apart.
  EXPECT_FALSE(GetAttrStr(node, "none", s));
  EXPECT_EQ(s, "");
  // This variant reports an empty attribute as if it were absent.
  EXPECT_FALSE(GetAttrNotEmpty(node, "empty", s));
  EXPECT_TRUE(GetAttrNotEmpty(node, "a", s));
  EXPECT_EQ(s, "x");

  EXPECT_EQ(GetAttrRequired(node, "a"), Variant("x"));
  EXPECT_EQ(ErrorOf([&] { GetAttrRequired(node, "id"); }),
            "XMLPr: XML node \"NODE\" has no attribute \"id\"");
  EXPECT_EQ(GetAttrDef(node, "none", 5), Variant(5));
  // The default stands in for a missing attribute only; one that is present but empty still yields
  // "".
  EXPECT_EQ(GetAttrDef(node, "empty", 5), Variant(""));
}

TEST(NXMLUtilsTest, ChildValues) {
  const TXMLNode root =
      LoadXMLRoot("<R><T>text</T><C><![CDATA[cdata]]></C><E/><M>a<X/></M><N><X/></N></R>");
  Variant v;
  EXPECT_TRUE(GetChildValue(root, "t", v));
  EXPECT_EQ(v, Variant("text"));
  EXPECT_TRUE(GetChildValue(root, "C", v));
  EXPECT_EQ(v, Variant("cdata"));
  // An empty element counts as found and gives Null, while a missing one returns false and leaves
  // the variant Empty.
  EXPECT_TRUE(GetChildValue(root, "E", v));
  EXPECT_TRUE(v.IsNull());
  EXPECT_FALSE(GetChildValue(root, "none", v));
  EXPECT_TRUE(v.IsEmpty());
  // M mixes text with an element and N holds just an element. Neither has a single text node as
  // its content, so both raise an error rather than return part of it.
  for (const char* name : {"M", "N"}) {
    EXPECT_EQ(ErrorOf([&] { GetChildValue(root, name, v); }),
              std::string("Element \"") + name + "\" does not contain a single text node");
  }
  std::string s = "old";
  // A string cannot hold Null, so an empty element becomes "".
  EXPECT_TRUE(GetChildValueStr(root, "E", s));
  EXPECT_EQ(s, "");
  EXPECT_TRUE(GetChildValueStr(root, "T", s));
  EXPECT_EQ(s, "text");
}

TEST(NXMLUtilsTest, GetChildCDATA) {
  const TXMLNode root =
      LoadXMLRoot("<R><A>x<![CDATA[one]]><B/><![CDATA[]]><![CDATA[two]]></A><E>plain</E></R>");
  EXPECT_TRUE(GetChildCDATA(root, "missing").IsNull());
  // A child without any CDATA section gives an empty string, which callers can tell from the Null
  // of a missing child.
  EXPECT_EQ(GetChildCDATA(root, "E"), Variant(""));
  // The sections directly under the element are joined in order. The plain "x" and the element B
  // between them are skipped, and the empty section adds nothing.
  EXPECT_EQ(GetChildCDATA(root, "a"), Variant("onetwo"));
}

// The children a SetChildCDATA call leaves under the element, as XML.
TEST(NXMLUtilsTest, SetChildCDATA) {
  // A missing child is created under the given name, while one found regardless of case keeps its
  // own, as <d> does. A lone text node stays and the section follows it; where the child held two
  // nodes, both give way to the one new section. Siblings such as <Z/> are untouched.
  const struct {
    const char* Before;
    const char* After;
  } cases[] = {
      {"<R/>", "<R><D><![CDATA[v]]></D></R>"},
      {"<R><D/></R>", "<R><D><![CDATA[v]]></D></R>"},
      {"<R><d><![CDATA[old]]></d></R>", "<R><d><![CDATA[v]]></d></R>"},
      {"<R><D>text</D></R>", "<R><D>text<![CDATA[v]]></D></R>"},
      {"<R><D><![CDATA[a]]><![CDATA[b]]></D></R>", "<R><D><![CDATA[v]]></D></R>"},
      {"<R><D><X/>t</D><Z/></R>", "<R><D><![CDATA[v]]></D><Z/></R>"},
  };
  for (const auto& c : cases) {
    const TXMLNode root = LoadXMLRoot(c.Before);
    const TXMLNode cdata = SetChildCDATA(root, "D", "v");
    EXPECT_EQ(cdata.Node.type(), pugi::node_cdata) << c.Before;
    EXPECT_EQ(NodeXML(root), c.After) << c.Before;
  }
  const TXMLNode root = LoadXMLRoot("<R><D><![CDATA[old]]></D></R>");
  const pugi::xml_node before = root.Node.first_child().first_child();
  // Comparing node handles shows that the existing section was given a new value, not replaced, so
  // handles to it remain usable.
  EXPECT_EQ(SetChildCDATA(root, "D", 42).Node, before) << "the section is changed in place";
  EXPECT_EQ(GetChildCDATA(root, "D"), Variant("42"));
  SetChildCDATA(root, "D", Variant::Null());
  EXPECT_EQ(GetChildCDATA(root, "D"), Variant(""));
}

TEST(NXMLUtilsTest, RawExtractors) {
  const std::string reply = "<result job_id=\"42\" ok=\"x1\" empty=\"\"/>";
  std::string value = "old";
  // The value runs from the end of the opening mark to the next closing mark, so job_id=" and a
  // quote cut out 42.
  EXPECT_TRUE(ExtractBetween(reply, "job_id=\"", "\"", value));
  EXPECT_EQ(value, "42");
  EXPECT_EQ(ExtractVal(reply, "job_id=\"", "\""), "42");
  EXPECT_EQ(ExtractIntVal(reply, "job_id=\"", "\""), 42);
  EXPECT_EQ(ExtractVal(reply, "empty=\"", "\""), "");
  EXPECT_FALSE(ExtractBetween(reply, "none=\"", "\"", value));
  EXPECT_EQ(value, "");
  // The opening mark is present but no "#" follows it; a missing end is a failure, not a value
  // that runs to the end of the text.
  EXPECT_FALSE(ExtractBetween(reply, "job_id=\"", "#", value));
  EXPECT_EQ(ErrorOf([&] { ExtractVal(reply, "none=\"", "\""); }),
            "XMLPr.ExtractVal:\rXML format error!");
  // The text "x1" is found, so this is a conversion error and not the format error above.
  EXPECT_THROW(ExtractIntVal(reply, "ok=\"", "\""), platform::EConvertError);
}

TEST(NXMLUtilsTest, ExtractCDATA) {
  // Sections and the text between them are joined. Entities are decoded outside a section only:
  // &#1055; and &#x440; become П and р and &nbsp; the bytes C2 A0, while unknown or malformed ones
  // stay as written. In the second case the first <R> has no section right after its tag, so the
  // search goes on to the next.
  const struct {
    const char* Text;
    const char* Expected;
  } cases[] = {
      {"<R><![CDATA[a]]>&amp;<![CDATA[b]]></R>", "a&b"},
      {"x<R>plain</R><R><![CDATA[second]]></R>", "second"},
      {"<R><![CDATA[<x>&amp;]]></R>", "<x>&amp;"},
      {"<R><![CDATA[]]></R>", ""},
      {"<R><![CDATA[a]]>&#1055;&#x440;&lt;&quot;&nbsp;&unknown;&#xZZ;</R>",
       "aПр<\"\xC2\xA0&unknown;&#xZZ;"},
      {"<R><![CDATA[a]]> & b;</R>", "a & b;"},
  };
  for (const auto& c : cases) {
    std::string value;
    EXPECT_TRUE(ExtractCDATA(c.Text, "R", value)) << c.Text;
    EXPECT_EQ(value, c.Expected) << c.Text;
  }
  // Once a section has followed the opening tag, the rest must fit: a nested element, a missing or
  // different closing tag, an unfinished section and an entity without its semicolon are all
  // errors.
  const char* invalid[] = {
      "<R><![CDATA[a]]><X/></R>", "<R><![CDATA[a]]>",     "<R><![CDATA[a</R>",
      "<R><![CDATA[a]]>&amp</R>", "<R><![CDATA[a]]></S>",
  };
  for (const char* text : invalid) {
    std::string value;
    EXPECT_EQ(ErrorOf([&] { ExtractCDATA(text, "R", value); }), "Invalid XML format") << text;
  }
  std::string value = "old";
  // With an attribute in the tag, a blank before the section or no section at all, there is no
  // match. That is a plain false with an emptied value, not an error.
  for (const char* text :
       {"<R>plain</R>", "<R a=\"1\"><![CDATA[x]]></R>", "<R> <![CDATA[x]]></R>", ""}) {
    EXPECT_FALSE(ExtractCDATA(text, "R", value)) << text;
    EXPECT_EQ(value, "");
  }
}

}  // namespace
