/*
 * Checks which texts load as XML and how the element handles behave afterwards. Text goes in
 * through LoadXMLElement, whose flag picks between an empty handle and a platform::Exception on
 * failure, and comes out as a TXMLNode that pairs a pugi node with shared ownership of its
 * document. The search, CDATA and output helpers then run on such handles, including empty ones,
 * which must give empty results. The last tests cover nesting too deep for recursion and removal
 * limited to direct children.
 */
#include "common/XMLUtils.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "common/NXMLUtils.h"
#include "platform/Exceptions.h"

namespace {

TEST(XMLUtilsTest, LoadXMLElementReturnsTheDocumentElement) {
  const TXMLNode root = LoadXMLElement("<?xml version=\"1.0\"?><!-- c --><ROOT a=\"1\"/>", true);
  ASSERT_TRUE(root);
  EXPECT_EQ(root.NodeName(), "ROOT");
}

TEST(XMLUtilsTest, LoadXMLElementOnTextThatIsNotXML) {
  for (const char* text : {"not xml", "<a><b></a>", "", "<!-- only a comment -->"}) {
    EXPECT_FALSE(LoadXMLElement(text, false)) << text;
    try {
      LoadXMLElement(text, true);
      ADD_FAILURE() << text;
    } catch (const platform::Exception& e) {
      // Searching backwards from position 0 can match only at the start, so this is a starts-with
      // test. The size check after it demands that a reason follows the fixed heading.
      EXPECT_EQ(e.Message.rfind("Error loading XML:\r\n", 0), 0u) << e.Message;
      EXPECT_GT(e.Message.size(), std::string("Error loading XML:\r\n").size()) << "no reason";
    }
  }
}

// Only a well-formed document loads: one root element with nothing but white
// space, comments and processing instructions around it, each attribute
// once, no entity but the predefined ones, valid UTF-8.
TEST(XMLUtilsTest, OnlyWellFormedDocumentsLoad) {
  // The reason is matched as a substring, so the message may hold more words around it. It ties
  // each rejection to the rule under test, where a bare failure could come from some other rule.
  struct {
    const char* name;
    std::string text;
    const char* reason;  // a piece of the parser's reason
  } rejected[] = {
      {"text before the root", "VSK-0042 Нет прав на <b>x</b>", "text outside the root element"},
      {"two roots", "<a/><b/>", "junk after document element"},
      {"text after the root", "<a/>tail", "text outside the root element"},
      {"reference after the root", "<a/>&amp;", "text outside the root element"},
      {"CDATA after the root", "<a/><![CDATA[x]]>", "text outside the root element"},
      {"declaration after white space", " <?xml version=\"1.0\"?><a/>", "declaration"},
      // Ended by "/>" for the DOM parser, by the quoted "?>" for a plain scan:
      // the root's values would hold a control character and a stray end tag.
      {"declaration closed like a tag", "<?xml v=\"1\"/>\n<a b=\"1&#x4;2\" c=\"x?></a\"/>",
       "declaration"},
      {"declaration in capitals", "<?XML version=\"1.0\"?><a/>", "declaration"},
      // A document type whose quoted literals hold "<", "?>" and ">": it ends
      // after them, where the DOM parser ends it, so the surrogate reference
      // in the root is seen.
      {"quoted markup in the document type",
       "<?elx version=D832;1*amp;2\" bon=\"1.0000\"?>\n<!DOCTYPEENT- =\"&#x41;<?elx "
       "version=\"1/1.0\"?>\n<!-- c --><NTUPDE><<<<<!DOCTYPExE><?pi\">\n<CLIENTUPDATE "
       "a=\"1&amp;2\" "
       "b=\"&#x41;\">\nAT=\"&#xD832;\"><FILE>sion=\"1.-->SS;2\" b=\"TE>\n</FILE><?pi "
       "x?></CLIENTUPDATE>\n",
       "bad reference"},
      {"declaration in the internal subset", "<!DOCTYPE a [<!ELEMENT a ANY>]><a/>",
       "document type"},
      {"document type after the root", "<a/><!DOCTYPE a>", "document type"},
      {"less-than in an attribute value", "<a x=\"<\"/>", "attribute value"},
      {"attribute twice deep down", "<a><b><c y=\"1\" x=\"1\" y=\"2\"/></b></a>",
       "duplicate attribute"},
      {"attribute twice", "<a x=\"1\" x=\"2\"/>", "duplicate attribute"},
      {"undeclared entity", "<a>&nbsp;</a>", "undefined entity"},
      {"entity of an external document type", "<!DOCTYPE a SYSTEM \"a.dtd\"><a>&e;</a>",
       "undefined entity"},
      {"declared entity", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", "entity declarations"},
      {"invalid UTF-8 in text", "<a>\xff\xfe</a>", "invalid UTF-8"},
      {"overlong UTF-8 in a name", "<\xc0\xaf/>", "invalid UTF-8"},
      {"control character", "<a>\x01</a>", "invalid UTF-8"},
      {"raw ampersand", "<a>AT&T</a>", "bad reference"},
      {"reference to a character XML does not allow", "<a>&#1;</a>", "bad reference"},
  };
  for (const auto& c : rejected) {
    EXPECT_FALSE(LoadXMLElement(c.text, false)) << c.name;
    try {
      LoadXMLElement(c.text, true);
      ADD_FAILURE() << c.name;
    } catch (const platform::Exception& e) {
      EXPECT_EQ(e.Message.rfind("Error loading XML:\r\n", 0), 0u) << e.Message;
      EXPECT_NE(e.Message.find(c.reason), std::string::npos) << c.name << ": " << e.Message;
    }
  }
  // Borderline texts that must still load: a byte order mark, white space between declaration and
  // root, comments and instructions on both sides. The quoted ">" in "a>b.dtd" must not end the
  // document type, and an empty internal subset is accepted where one with declarations is
  // refused.
  for (const char* text :
       {"\xEF\xBB\xBF<a/>", "<?xml version=\"1.0\"?>\r\n <a x=\"&lt;&#x41;\"/>\n",
        "<!-- a --><?pi x?><a>Сумма &amp; итог</a><!-- b --><?pi y?>\n", "<!DOCTYPE a><a/>",
        "<!DOCTYPE a SYSTEM \"a>b.dtd\" [ ]><a/>"}) {
    EXPECT_TRUE(LoadXMLElement(text, false)) << text;
  }
}

// Escaped text read back from an attribute is the text itself: markup,
// quotes, and line breaks and tabs that a parser would otherwise normalise.
TEST(XMLUtilsTest, AttributeTextReadsBackUnchanged) {
  // Besides markup and both quotes this holds a CR LF pair, a tab and a lone CR. Written raw,
  // those would come back from a parser as spaces or line feeds.
  const std::string text = "a&b <c> \"d\" 'e'\r\nf\tg\rh Сумма";
  const TXMLNode root = LoadXMLElement("<a x=\"" + XMLAttrText(text) + "\"/>", true);
  EXPECT_EQ(std::string(root.Node.attribute("x").value()), text);
}

// Each byte that belongs to no allowed character becomes one "?", so the length in bytes stays the
// same. Valid text passes unchanged, characters of four bytes included.
TEST(XMLUtilsTest, XMLSafeTextKeepsOnlyWhatADocumentCanHold) {
  EXPECT_EQ(XMLSafeText("Сумма\t1\r\n€ 😀"), "Сумма\t1\r\n€ 😀");
  EXPECT_EQ(XMLSafeText("a\xff\xfe\xc3(b"), "a?\?\?(b");
  EXPECT_EQ(XMLSafeText("\x01\x1f\x7f"), "??\x7f");
  // Shaped like UTF-8 but not allowed: an overlong form (2 bytes), a surrogate (3), U+FFFE (3) and
  // a value past U+10FFFF (4). That makes 2 + 3 + 3 + 4 = 12 question marks.
  EXPECT_EQ(XMLSafeText("\xc0\xaf\xed\xa0\x80\xef\xbf\xbe\xf4\x90\x80\x80"), "????????????");
  EXPECT_EQ(XMLSafeText("\xe2\x82"), "??") << "cut short";
}

// An element handed out keeps its document alive after every other handle is gone.
TEST(XMLUtilsTest, ElementOutlivesTheLoadCall) {
  TXMLNode item;
  {
    const TXMLNode root = LoadXMLElement("<R><ITEM><![CDATA[kept]]></ITEM></R>", true);
    item = FindChildElement(root, "ITEM");
  }
  EXPECT_EQ(GetCDATAText(item), "kept");
}

TEST(XMLUtilsTest, FindChildElementIsCaseSensitiveAndDirect) {
  // The lower-case item and the ITEM inside X come first and have no n, so reading n="2" proves
  // both were passed over.
  const TXMLNode root = LoadXMLElement("<R><item/><X><ITEM/></X>text<ITEM n=\"2\"/></R>", true);
  const TXMLNode found = FindChildElement(root, "ITEM");
  ASSERT_TRUE(found);
  EXPECT_STREQ(found.Node.attribute("n").value(), "2");
  EXPECT_FALSE(FindChildElement(root, "Y"));
  EXPECT_FALSE(FindChildElement(TXMLNode{}, "ITEM"));
  EXPECT_EQ(FirstChildElement(root).NodeName(), "item");
  EXPECT_FALSE(FirstChildElement(FindChildElement(root, "ITEM")));
  EXPECT_FALSE(FirstChildElement(TXMLNode{}));
}

TEST(XMLUtilsTest, NextSameNameElementSkipsOtherNames) {
  const TXMLNode root =
      LoadXMLElement("<R><ITEM n=\"1\"/><X/><!-- c --><item/><ITEM n=\"2\"/></R>", true);
  const TXMLNode first = FindChildElement(root, "ITEM");
  const TXMLNode second = NextSameNameElement(first);
  ASSERT_TRUE(second);
  EXPECT_STREQ(second.Node.attribute("n").value(), "2");
  EXPECT_FALSE(NextSameNameElement(second));
  EXPECT_FALSE(NextSameNameElement(TXMLNode{}));
}

TEST(XMLUtilsTest, CDATATextJoinsOnlyDirectCDATAChildren) {
  // A mixes plain text, two CDATA sections and a child with CDATA of its own. The direct sections
  // join without a separator, "one" + " two"; x and "deep" stay out.
  const TXMLNode root = LoadXMLElement(
      "<R><A>x<![CDATA[one]]><B><![CDATA[deep]]></B><![CDATA[ two]]></A><E/></R>", true);
  EXPECT_EQ(GetCDATAText(FindChildElement(root, "A")), "one two");
  EXPECT_EQ(GetCDATAText(FindChildElement(root, "E")), "");
  EXPECT_EQ(GetTagCDATAText(root, "B"), "deep");
  EXPECT_EQ(GetTagCDATAText(root, "A"), "one two");
  EXPECT_EQ(GetTagCDATAText(root, "R"), "") << "the element itself is not searched";
  EXPECT_EQ(GetTagCDATAText(root, "NONE"), "");
  EXPECT_EQ(GetTagCDATAText(TXMLNode{}, "A"), "");
}

// The pair &#13;&#10; gives one line break, not two, and UseCRLF picks its form; a lone &#10; also
// becomes CR LF when the flag is set. Other references, and those cut off before the semicolon,
// must come through as they are.
TEST(XMLUtilsTest, DecodeLineBreakRefs) {
  const struct {
    const char* Text;
    bool UseCRLF;
    const char* Expected;
  } cases[] = {
      {"a&#13;&#10;b", true, "a\r\nb"},
      {"a&#13;&#10;b", false, "a\nb"},
      {"a&#10;&#10;", false, "a\n\n"},
      {"x&#11;y&#10;", true, "x&#11;y\r\n"},
      {"&#1", true, "&#1"},
      {"&#10", true, "&#10"},
      {"&#12;&#10x", true, "&#12;&#10x"},
      {"", true, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DecodeLineBreakRefs(c.Text, c.UseCRLF), c.Expected) << c.Text;
}

TEST(XMLUtilsTest, NodeXMLAddsNoWhiteSpace) {
  const TXMLNode root = LoadXMLElement("<R a=\"1\"><B>t</B><![CDATA[c]]></R>", true);
  EXPECT_EQ(NodeXML(root), "<R a=\"1\"><B>t</B><![CDATA[c]]></R>");
  EXPECT_EQ(NodeXML(TXMLNode{}), "");
}

// A reply nested 300,000 levels deep (about 2 MB), as a hostile server sends
// it: every walk of it holds up, none recurses once per level.
TEST(XMLUtilsTest, DocumentsNestedHundredsOfThousandsDeepAreWalked) {
  std::string deep;
  for (int i = 0; i < 300000; ++i) deep += "<a>";
  deep += "<![CDATA[x]]>";
  for (int i = 0; i < 300000; ++i) deep += "</a>";
  // K stands before the deep part and E after it, so reaching E means getting past all 300,000
  // levels.
  const std::string text = "<R><K><![CDATA[k]]></K><D>" + deep + "<E/></D></R>";
  const TXMLNode loaded = LoadXMLRoot(text);
  struct {
    const char* name;
    std::function<std::string(const TXMLNode&)> walk;
    std::string expected;
  } cases[] = {
      {"written out", [](const TXMLNode& root) { return NodeXML(root); }, text},
      {"searched to its end",
       [](const TXMLNode& root) {
         // No element is called none, so that search has to visit the entire tree. E is found but
         // holds no CDATA, which leaves "|k".
         return GetTagCDATAText(root, "none") + GetTagCDATAText(root, "E") + "|" +
                GetTagCDATAText(root, "K");
       },
       "|k"},
      {"its content replaced",
       [](const TXMLNode& root) {
         SetChildCDATA(root, "D", platform::Variant("y"));
         return NodeXML(root);
       },
       "<R><K><![CDATA[k]]></K><D><![CDATA[y]]></D></R>"},
      {"taken apart",
       [](const TXMLNode& root) {
         RemoveXMLChild(root.Node, FindChildElement(root, "D").Node);
         return NodeXML(root);
       },
       "<R><K><![CDATA[k]]></K></R>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on a copy of its own, which goes at the end of the case.
    auto doc = std::make_shared<pugi::xml_document>();
    // Two of the cases change the tree, so working on the loaded original would spoil it for the
    // cases that follow.
    doc->append_copy(loaded.Node);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of about 2 MB, as
    // EXPECT_EQ would.
    EXPECT_TRUE(c.walk(TXMLNode{doc, doc->document_element()}) == c.expected);
  }
}

TEST(XMLUtilsTest, RemoveXMLChildTakesOnlyAChildOfTheParent) {
  const TXMLNode root = LoadXMLElement("<R><A><B><C/></B><D/></A><E/></R>", true);
  const TXMLNode a = FindChildElement(root, "A");
  RemoveXMLChild(root.Node, FindChildElement(a, "B").Node);  // not the root's child
  EXPECT_EQ(NodeXML(root), "<R><A><B><C/></B><D/></A><E/></R>");
  RemoveXMLChild(root.Node, a.Node);
  EXPECT_EQ(NodeXML(root), "<R><E/></R>");
}

}  // namespace
