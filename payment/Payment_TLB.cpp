// The Payment type library: the library line, the main client's library it
// imports, and its 49 coclasses in the library's own order. The default
// interfaces are the kinds of the imported library: module
// {FCB772D7-...}, document {797E538F-...}, reference {0FE98B3F-...} and
// IProcessor {4D1B2D20-...}.
#include "payment/Payment_TLB.h"

#include "platform/TypeLib.h"

// Each entry is one line ended by \n. A coclass line holds the name, the class identifier and the
// default interface; it is split into two literals that the language joins, and the space closing
// the first keeps the identifiers apart. The interface decides the kind, not the ending of the
// name: PayOrderLinker and PayRollGenReference both carry the module interface. Class identifiers
// must equal the CLASS_ constants in the header, as ExtStatusModule does with {71589B29-...},
// because factories are registered by those constants. Every line but the last needs its closing
// backslash, with nothing after it.
#define PAYMENT_TYPELIB_TEXT                                                             \
  "library Payment {7019FCD3-9C6D-47BB-91E2-3F67D862B89B} 1.0 409 \"Payment Library\"\n" \
  "import deskhost {0D9DC269-3797-4586-9097-D2D086BA5FD8} 1.0\n"                         \
  "coclass BankOperModule {39340AFD-1C4E-49B4-84FF-EACD4504DDB5} "                       \
  "{FCB772D7-A6DB-4492-AD72-F520D25AAB32}\n"                                             \
  "coclass BankOperDocument {4696C626-6239-4F96-954E-6F44AE1EAEF2} "                     \
  "{797E538F-01E6-4A30-ADA9-7C59F042038A}\n"                                             \
  "coclass BankOperReference {9B4D3F6B-2A26-49AF-8FA4-2CDE9A91A2AB} "                    \
  "{0FE98B3F-ED3C-4608-90AD-C7BC034430AF}\n"                                             \
  "coclass BankPayOrderInDoc {02B16DE0-A671-4978-8AB1-62DB965991A3} "                    \
  "{797E538F-01E6-4A30-ADA9-7C59F042038A}\n"                                             \
  "coclass BankPayOrderOutDoc {E8B22CF4-EB1F-4C62-858B-254D870E6112} "                   \
  "{797E538F-01E6-4A30-ADA9-7C59F042038A}\n"                                             \
  "coclass ExtStatusModule {71589B29-CF26-45F9-971E-59177BE1DA97} "                      \
  "{FCB772D7-A6DB-4492-AD72-F520D25AAB32}\n"                                             \
  "coclass ExtStatusDocument {716C6C2E-0932-4547-A42C-CA4AA0A22C2C} "                    \
  "{797E538F-01E6-4A30-ADA9-7C59F042038A}\n"                                             \
  "coclass ExtStatusReference {71F21EBA-2201-4630-A212-EC8DC674A7ED} "                   \
  "{0FE98B3F-ED3C-4608-90AD-C7BC034430AF}\n"                                             \
  "coclass OutPayOrderDoc {C0DE7701-5E61-4C3D-9B5B-03B9AAFF68C6} "                       \
  "{797E538F-01E6-4A30-ADA9-7C59F042038A}\n"                                             \
  "coclass PayCashEditor {04F3932E-3230-46EC-944D-48F3D3B582BB} "                        \
  "{797E538F-01E6-4A30-ADA9-7C59F042038A}\n"                                             \
  "coclass PayDocAuthorDocument {9915CD13-A873-4C1F-9F18-C354A70A26BD} "                 \
  "{797E538F-01E6-4A30-ADA9-7C59F042038A}\n"                                             \
  "coclass PayDocAuthorModule {F9ABDE15-68DA-40FE-A2E9-E76B7DC1698A} "                   \
  "{FCB772D7-A6DB-4492-AD72-F520D25AAB32}\n"                                             \
  "coclass PayDocAuthorReference {CFF7BD17-49B7-43BD-97A2-F7315C42DDA2} "                \
  "{0FE98B3F-ED3C-4608-90AD-C7BC034430AF}\n"                                             \
  "coclass PayGroundDocument {CDD3321A-E4AF-4D60-A20C-FE4BE5F832E8} "                    \
  "{797E538F-01E6-4A30-ADA9-7C59F042038A}\n"                                             \
  "coclass PayGroundModule {14EDAFBB-634E-4264-82F1-EDCAD58EE910} "                      \
  "{FCB772D7-A6DB-4492-AD72-F520D25AAB32}\n"                                             \
  "coclass PayGroundReference {A3DB67F0-13B3-43C2-8F8A-666AC063527F} "                   \
  "{0FE98B3F-ED3C-4608-90AD-C7BC034430AF}\n"                                             \
  "coclass PayTypeDocument {1F877A67-9C0B-4DF6-AAEF-08866D3EC692} "                      \
  "{797E538F-01E6-4A30-ADA9-7C59F042038A}\n"                                             \
  "coclass PayTypeModule {3AE6F27F-633B-4ED2-AE1F-7D11385837CE} "                        \
  "{FCB772D7-A6DB-4492-AD72-F520D25AAB32}\n"                                             \
  "coclass PayTypeReference {1FE2E21B-5F98-4007-B711-B5E5BB315D13} "                     \
  "{0FE98B3F-ED3C-4608-90AD-C7BC034430AF}\n"                                             \
  "coclass PayOrderLinker {97E0A779-BCB4-4CE2-AB88-7A972299EB2B} "                       \
  "{FCB772D7-A6DB-4492-AD72-F520D25AAB32}\n"                                             \
  "coclass PayOrderModule {2C3096EA-06DF-4F87-824A-2904B1AA8610} "                       \
  "{FCB772D7-A6DB-4492-AD72-F520D25AAB32}\n"                                             \
  "coclass PayRollDoc {833A77E8-8A58-4362-B869-56B1BDB73233} "                           \
  "{797E538F-01E6-4A30-ADA9-7C59F042038A}\n"                                             \
  "coclass PayRollModule {D16B8AC5-8D27-42F7-ABD6-B26F6F7BD069} "                        \
  "{FCB772D7-A6DB-4492-AD72-F520D25AAB32}\n"                                             \
  "coclass PayRollGenModule {D037B045-C883-4B97-B504-0C22C0EE3338} "                     \
  "{FCB772D7-A6DB-4492-AD72-F520D25AAB32}\n"                                             \
  "coclass PayRollGenReference {914891DE-2495-4196-8F26-C92AC9AD0DED} "                  \
  "{FCB772D7-A6DB-4492-AD72-F520D25AAB32}\n"                                             \
  "coclass PaymentIndexReference {101F6A7E-3ECB-4F75-9961-497443ACD61F} "                \
  "{0FE98B3F-ED3C-4608-90AD-C7BC034430AF}\n"                                             \
  "coclass PayIndexModule {649074A7-9A5F-4A3D-BB75-F167E87FFA53} "                       \
  "{FCB772D7-A6DB-4492-AD72-F520D25AAB32}\n"                                             \
  "coclass PayIndexReference {F2137EA8-03C0-4E63-B656-4B48878089CB} "                    \
  "{0FE98B3F-ED3C-4608-90AD-C7BC034430AF}\n"                                             \
  "coclass PayIndexDocument {531E401C-C553-4EF2-B144-83D9C3AC5481} "                     \
  "{797E538F-01E6-4A30-ADA9-7C59F042038A}\n"                                             \
  "coclass FinalizeConfirmObject {856B82E4-F718-4334-9C07-6807BAC09CF8} "                \
  "{FCB772D7-A6DB-4492-AD72-F520D25AAB32}\n"                                             \
  "coclass PayOrderExchModule {40EE2230-B7A3-46AF-B6CA-2B012CEFE142} "                   \
  "{FCB772D7-A6DB-4492-AD72-F520D25AAB32}\n"                                             \
  "coclass PayOrderLineDocument {681FAE76-9187-4974-986D-C5B0CB959458} "                 \
  "{797E538F-01E6-4A30-ADA9-7C59F042038A}\n"                                             \
  "coclass UFKExchangeModule {C9C1A475-F91E-4F65-A995-154D0DE8FEC8} "                    \
  "{FCB772D7-A6DB-4492-AD72-F520D25AAB32}\n"                                             \
  "coclass RegRegisterModule {6DD3A9A8-BEBF-4A59-BA6D-725C881DECBC} "                    \
  "{FCB772D7-A6DB-4492-AD72-F520D25AAB32}\n"                                             \
  "coclass RegRegisterDocument {1156282A-8BA7-44F3-92B6-2854A4A573FD} "                  \
  "{797E538F-01E6-4A30-ADA9-7C59F042038A}\n"                                             \
  "coclass ExchFileNumModule {97BA61F0-F4F8-4548-B184-3D4CB16F9B8F} "                    \
  "{FCB772D7-A6DB-4492-AD72-F520D25AAB32}\n"                                             \
  "coclass ExchFileNumDocument {232CB85F-FB86-4D70-A224-57BD8BAD865F} "                  \
  "{797E538F-01E6-4A30-ADA9-7C59F042038A}\n"                                             \
  "coclass PayOrderReference {182FD506-466A-4A00-948A-8F0742748A77} "                    \
  "{0FE98B3F-ED3C-4608-90AD-C7BC034430AF}\n"                                             \
  "coclass ClctOfPaymentDocument {93543F36-527E-4370-A048-3DD639615977} "                \
  "{797E538F-01E6-4A30-ADA9-7C59F042038A}\n"                                             \
  "coclass ImportCreditModule {0C1E6886-0FF1-4CA8-8B58-2D2ABC05463B} "                   \
  "{FCB772D7-A6DB-4492-AD72-F520D25AAB32}\n"                                             \
  "coclass BankOperMultiReference {7F1B8FC7-7ED2-4052-B0D6-FA5E44DA4255} "               \
  "{0FE98B3F-ED3C-4608-90AD-C7BC034430AF}\n"                                             \
  "coclass PayorderSpawnProcessor {B95E9A96-E175-4D32-99A7-B7E5532BCD8D} "               \
  "{4D1B2D20-95A5-4222-9A7F-E14FABD0F1F7}\n"                                             \
  "coclass SubPayOrderModule {93A44BF0-DB9A-49DD-A1D3-F60CEB6D637C} "                    \
  "{FCB772D7-A6DB-4492-AD72-F520D25AAB32}\n"                                             \
  "coclass SubPayOrderDoc {31FD7B99-005B-49FF-9DB6-B662FD42C0EC} "                       \
  "{797E538F-01E6-4A30-ADA9-7C59F042038A}\n"                                             \
  "coclass InPayOrderLineDocument {7600715E-63BE-4798-89F2-27AA40C3A4B7} "               \
  "{797E538F-01E6-4A30-ADA9-7C59F042038A}\n"                                             \
  "coclass ExplainReqModule {71E3C6E3-1230-47DB-9DBD-CE598F2162E0} "                     \
  "{FCB772D7-A6DB-4492-AD72-F520D25AAB32}\n"                                             \
  "coclass ExplainReqDocument {BAE7CB0A-D2ED-415B-A661-408BA8490111} "                   \
  "{797E538F-01E6-4A30-ADA9-7C59F042038A}\n"                                             \
  "coclass ExplainReqReference {79A27E5A-A221-4DA5-BB59-BDC4AA6FF48A} "                  \
  "{0FE98B3F-ED3C-4608-90AD-C7BC034430AF}\n"                                             \
  "coclass RoleChoiceObject {F33D6244-EF0C-45E2-9678-90B702FE97E5} "                     \
  "{4D1B2D20-95A5-4222-9A7F-E14FABD0F1F7}\n"

// Embeds the description in the built library itself, in its ".typelib" section, besides the copy
// the function below returns at run time. Both come from the one macro, so an edit to the list
// reaches both at the next build and they cannot drift apart. The text is a macro rather than a
// variable because adjacent literals are joined during compilation, and an array can be
// initialised from the joined literal. Listing a class here does not make it creatable: that also
// takes a factory added in MakeServer.
COMPONENT_TYPELIB(PAYMENT_TYPELIB_TEXT);

// Gives the text that MakeServer passes to the TComServer constructor. That call happens while the
// library's own globals are being initialised, before any export is used. It works whatever the
// order of the source files, because the array inside is filled from a literal and needs no code
// to run first. The caller gets a pointer to constant storage: it must not free or change it, and
// it must not use it after the library has been unloaded.
const char* PaymentTypeLibText() {
  // A copy of its own, so that the text is this library's whatever else the
  // process has loaded.
  static const char kText[] = PAYMENT_TYPELIB_TEXT;
  // The array becomes a pointer to its first character, so its size is lost and a reader has to
  // rely on the terminating zero. The array is static because a local one would be gone once the
  // function returns.
  return kText;
}
