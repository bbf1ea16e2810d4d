/*
 * Pins down how Variant converts, compares and stores values, as its callers see it. Scalar tests
 * build a value with a constructor or a From factory and read it back as text, number or boolean,
 * expecting EConvertError where no conversion exists. Array tests build with CreateArray or
 * ArrayOf and go through PutElement and GetElement, expecting EVariantBoundsError for a wrong
 * index or shape. The tests share no state, so their order does not matter.
 */
#include "platform/Variant.h"

#include <gtest/gtest.h>

#include <limits>

namespace platform {
namespace {

// Doubles are printed to 15 significant digits, so 0.1 + 0.2, which is 0.30000000000000004 in
// binary, reads "0.3", and negative zero loses its sign. Currency counts ten-thousandths: 125000
// is 12.5 and -1 is -0.0001. 9007199254740993 is 2^53 + 1, which no double can hold, so an integer
// that took a detour through double would print a wrong last digit. A date with no time of day
// prints without the time part.
TEST(VariantTest, TextForms) {
  const struct {
    Variant Value;
    const char* Expected;
  } cases[] = {
      {Variant(), ""},
      {Variant(true), "True"},
      {Variant(false), "False"},
      {Variant(-5), "-5"},
      {Variant(int64_t{9007199254740993}), "9007199254740993"},
      {Variant(0.1), "0.1"},
      {Variant(0.1 + 0.2), "0.3"},
      {Variant(2.5), "2.5"},
      {Variant(-0.0), "0"},
      {Variant(1e20), "1E20"},
      {Variant(1.5e-5), "1.5E-5"},
      {Variant(123456789012345.0), "123456789012345"},
      {Variant::FromCurrency(125000), "12.5"},
      {Variant::FromCurrency(-1), "-0.0001"},
      {Variant::FromCurrency(20000), "2"},
      {Variant::FromCurrency(std::numeric_limits<int64_t>::min()), "-922337203685477.5808"},
      {Variant("текст"), "текст"},
      {Variant::FromDateTime(EncodeDate(2026, 12, 15) + EncodeTime(7, 30, 5, 0)),
       "15.12.2026 07:30:05"},
      {Variant::FromDateTime(EncodeDate(2026, 12, 15)), "15.12.2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Value.ToString(), c.Expected) << c.Value.TypeName();
}

// The C++ type of the argument picks the kind, not its value: 1, 1u and 1L are all one, yet give
// Int32, UInt32 and Int64.
TEST(VariantTest, IntegerConstructorsPickTheKindBySize) {
  EXPECT_EQ(Variant(short{1}).Type(), VarType::Int32);
  EXPECT_EQ(Variant(1).Type(), VarType::Int32);
  EXPECT_EQ(Variant(1u).Type(), VarType::UInt32);
  // The largest 32-bit unsigned value has the bit pattern of -1, so this fails if widening goes
  // through a signed 32-bit integer.
  EXPECT_EQ(Variant(4294967295u).ToInt64(), 4294967295);
  EXPECT_EQ(Variant(4294967295u), Variant(int64_t{4294967295}));
  EXPECT_STREQ(Variant(1u).TypeName(), "LongWord");
  EXPECT_EQ(Variant(1L).Type(), VarType::Int64);
  EXPECT_EQ(Variant(1LL).Type(), VarType::Int64);
  EXPECT_EQ(Variant(4000000000u).ToInt64(), 4000000000LL);
  EXPECT_EQ(Variant(true).Type(), VarType::Boolean);
  EXPECT_EQ(Variant("x").Type(), VarType::String);
}

// Null refuses the To conversions with an exception, while VarToStr is the lenient way and turns
// it into an empty string.
TEST(VariantTest, NullConvertsToNothing) {
  const Variant null = Variant::Null();
  EXPECT_TRUE(null.IsNull());
  EXPECT_THROW(null.ToString(), EConvertError);
  EXPECT_THROW(null.ToInt(), EConvertError);
  EXPECT_THROW(null.ToInt64(), EConvertError);
  EXPECT_THROW(null.ToDouble(), EConvertError);
  EXPECT_THROW(null.ToBool(), EConvertError);
  EXPECT_THROW(null.ToDateTime(), EConvertError);
  // Only the wording is checked here; that ToInt throws at all was already demanded above.
  try {
    null.ToInt();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "Could not convert variant of type (Null) into type (Integer)");
  }
  EXPECT_EQ(VarToStr(null), "");
  EXPECT_EQ(VarToStr(Variant(7)), "7");
}

// A default-constructed Variant is Empty, not Null: it converts quietly to zero and false where
// Null throws.
TEST(VariantTest, EmptyReadsAsZero) {
  const Variant empty;
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_EQ(empty.ToInt(), 0);
  EXPECT_EQ(empty.ToDouble(), 0);
  EXPECT_FALSE(empty.ToBool());
}

// Exact halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4, for doubles and currency
// alike. Anything past the half rounds away, so currency -25001, which is -2.5001, gives -3. True
// converts to -1, and text may have leading blanks and one sign.
TEST(VariantTest, ToIntRoundsHalfToEvenAndChecksRange) {
  const struct {
    Variant Value;
    int32_t Expected;
  } cases[] = {
      {Variant("42"), 42},
      {Variant("  -7"), -7},
      {Variant("+3"), 3},
      {Variant("-2147483648"), std::numeric_limits<int32_t>::min()},
      {Variant(2.5), 2},
      {Variant(3.5), 4},
      {Variant(-2.5), -2},
      {Variant(2.6), 3},
      {Variant::FromCurrency(25000), 2},
      {Variant::FromCurrency(35000), 4},
      {Variant::FromCurrency(-25001), -3},
      {Variant(true), -1},
      {Variant(false), 0},
      {Variant(int64_t{-5}), -5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.Value.ToInt(), c.Expected) << c.Value.TypeName() << " " << c.Value.ToString();
  }
  // These values are above 2147483647 but fit 64 bits, so ToInt must throw rather than wrap while
  // ToInt64 accepts them.
  for (const Variant& v : {Variant(int64_t{2147483648LL}), Variant(3e9), Variant("2147483648")}) {
    EXPECT_THROW(v.ToInt(), EConvertError) << v.ToString();
    EXPECT_NO_THROW(v.ToInt64());
  }
  // 1e19 is above the 64-bit maximum of about 9.22e18. The two texts below sit on the edge: the
  // minimum converts, and one more than the maximum fails.
  EXPECT_THROW(Variant(1e19).ToInt64(), EConvertError);
  EXPECT_EQ(Variant("-9223372036854775808").ToInt64(), std::numeric_limits<int64_t>::min());
  EXPECT_THROW(Variant("9223372036854775808").ToInt64(), EConvertError);
}

// Trailing blanks are an error although leading ones are accepted above, and hexadecimal,
// fractions and exponents are refused too.
TEST(VariantTest, TextThatIsNoIntegerFails) {
  for (const char* text : {"", " ", "4x", "1.5", "42 ", "+-1", "-", "--1", "0x10", "1e3"}) {
    try {
      Variant(text).ToInt();
      ADD_FAILURE() << "'" << text << "' converted";
    } catch (const EConvertError& e) {
      // The message quotes the text unchanged, blanks included.
      EXPECT_EQ(e.Message, std::string("'") + text + "' is not a valid integer value");
    }
  }
}

TEST(VariantTest, ToDoubleAndToBool) {
  EXPECT_EQ(Variant("1.5").ToDouble(), 1.5);
  EXPECT_EQ(Variant(" -2e3 ").ToDouble(), -2000);
  EXPECT_EQ(Variant::FromCurrency(15).ToDouble(), 0.0015);
  // The decimal separator is a point only, and the words for infinity and not-a-number, which the
  // C library's parser takes, are refused.
  for (const char* bad : {"1,5", "abc", "", "inf", "nan", "+-1"}) {
    EXPECT_THROW(Variant(bad).ToDouble(), EConvertError) << bad;
  }
  EXPECT_TRUE(Variant("TRUE").ToBool());
  EXPECT_FALSE(Variant("false").ToBool());
  EXPECT_FALSE(Variant("0").ToBool());
  // Numeric text counts as true when it is not zero; otherwise only the words true and false are
  // understood, in either case.
  EXPECT_TRUE(Variant("2").ToBool());
  EXPECT_TRUE(Variant(-1).ToBool());
  EXPECT_THROW(Variant("yes").ToBool(), EConvertError);
}

TEST(VariantTest, CurrencyConversions) {
  // 1.23456 is 12345.6 ten-thousandths, which rounds to 12346.
  EXPECT_EQ(Variant(1.23456).ToCurrency(), 12346);
  EXPECT_EQ(Variant(3).ToCurrency(), 30000);
  EXPECT_EQ(Variant("0.0001").ToCurrency(), 1);
}

// Numbers are equal across kinds when their values are, and true equals -1 as in ToInt. Text is
// not converted to match a number, its case matters, and Empty differs from Null.
TEST(VariantTest, EqualityComparesValues) {
  EXPECT_EQ(Variant(1), Variant(int64_t{1}));
  EXPECT_EQ(Variant(2), Variant(2.0));
  EXPECT_EQ(Variant(2), Variant::FromCurrency(20000));
  EXPECT_EQ(Variant::FromCurrency(5), Variant(0.0005));
  EXPECT_EQ(Variant(true), Variant(-1));
  EXPECT_EQ(Variant("a"), Variant(std::string("a")));
  EXPECT_EQ(Variant::Null(), Variant::Null());
  EXPECT_EQ(Variant(), Variant());
  EXPECT_FALSE(Variant("1") == Variant(1));
  EXPECT_FALSE(Variant() == Variant::Null());
  EXPECT_FALSE(Variant("a") == Variant("A"));
  // The two differ only in a bit that a double drops, so comparing integers as doubles would make
  // them equal.
  EXPECT_FALSE(Variant(int64_t{9007199254740993}) == Variant(int64_t{9007199254740992}));
}

TEST(VariantTest, OneDimensionalArray) {
  // Bounds are inclusive on both sides, so {1, 3} makes three cells, and dimensions are numbered
  // from 1.
  Variant a = Variant::CreateArray({{1, 3}});
  EXPECT_TRUE(a.IsArray());
  EXPECT_EQ(a.ArrayDimCount(), 1);
  EXPECT_EQ(a.ArrayLowBound(1), 1);
  EXPECT_EQ(a.ArrayHighBound(1), 3);
  EXPECT_TRUE(a.GetElement(2).IsEmpty());
  a.PutElement(1, "x");
  a.PutElement(3, 7);
  EXPECT_EQ(a.GetElement(1).ToString(), "x");
  EXPECT_EQ(a.GetElement(3).ToInt(), 7);
  for (int bad : {0, 4, -1}) EXPECT_THROW(a.GetElement(bad), EVariantBoundsError) << bad;
  // The number of indexes must match the number of dimensions, and a scalar fails below with the
  // same bounds error.
  EXPECT_THROW(a.GetElement(1, 1), EVariantBoundsError);
  EXPECT_THROW(a.ArrayBound(2), EVariantBoundsError);
  EXPECT_THROW(a.ToString(), EConvertError);
  EXPECT_THROW(Variant(5).GetElement(0), EVariantBoundsError);
}

// The values i * 10 + j differ for all nine cells (-1 to 1, 9 to 11, 19 to 21), so two index pairs
// mapped to one slot would show up on reading back.
TEST(VariantTest, TwoDimensionalArrayKeepsEveryCellApart) {
  Variant a = Variant::CreateArray({{0, 2}, {-1, 1}});
  for (int i = 0; i <= 2; ++i) {
    for (int j = -1; j <= 1; ++j) a.PutElement(i, j, i * 10 + j);
  }
  for (int i = 0; i <= 2; ++i) {
    for (int j = -1; j <= 1; ++j) EXPECT_EQ(a.GetElement(i, j).ToInt(), i * 10 + j);
  }
  EXPECT_EQ(a.ArrayHighBound(2), 1);
  EXPECT_THROW(a.GetElement(3, 0), EVariantBoundsError);
  EXPECT_THROW(a.GetElement(0, 2), EVariantBoundsError);
  EXPECT_THROW(a.GetElement(0), EVariantBoundsError);
}

// A high bound one below the low bound is a valid empty dimension; two below is an error. Arrays
// have one or two dimensions, so none and three are refused.
TEST(VariantTest, EmptyArraysAndBadBounds) {
  const Variant empty = Variant::CreateArray({{0, -1}});
  EXPECT_EQ(empty.ArrayHighBound(1), -1);
  EXPECT_THROW(empty.GetElement(0), EVariantBoundsError);
  EXPECT_EQ(Variant::CreateArray({{0, -1}, {0, 4}}).ArrayDimCount(), 2);
  EXPECT_THROW(Variant::CreateArray({}), EVariantBoundsError);
  EXPECT_THROW(Variant::CreateArray({{0, 1}, {0, 1}, {0, 1}}), EVariantBoundsError);
  EXPECT_THROW(Variant::CreateArray({{0, -2}}), EVariantBoundsError);
}

TEST(VariantTest, ArrayCopiesAreDeep) {
  const Variant original = Variant::ArrayOf({1, "two", Variant::ArrayOf({3})});
  Variant copy = original;
  EXPECT_EQ(copy, original);
  copy.PutElement(0, 100);
  // GetElement gives access to the stored cell, so this writes into the nested array of the copy;
  // the original keeping its 3 proves that nested arrays are copied too.
  copy.GetElement(2).PutElement(0, 300);
  EXPECT_EQ(original.GetElement(0).ToInt(), 1);
  EXPECT_EQ(original.GetElement(2).GetElement(0).ToInt(), 3);
  EXPECT_FALSE(copy == original);
  Variant assigned;
  assigned = original;
  EXPECT_EQ(assigned, original);
  // Same size and same contents, but different bounds make arrays unequal.
  EXPECT_FALSE(Variant::CreateArray({{0, 1}}) == Variant::CreateArray({{1, 2}}));
}

// The source is a cell of the array being overwritten. Assignment has to secure the new value
// before it releases the old contents, or it would read a cell that is already destroyed. Both the
// move and the copy form are covered.
TEST(VariantTest, AssigningAnElementToItsOwnArray) {
  Variant a = Variant::ArrayOf({Variant::ArrayOf({1, 2}), 3});
  a = std::move(a.GetElement(0));
  EXPECT_EQ(a, Variant::ArrayOf({1, 2}));
  Variant b = Variant::ArrayOf({Variant::ArrayOf({4}), 5});
  b = b.GetElement(0);
  EXPECT_EQ(b, Variant::ArrayOf({4}));
  Variant moved = Variant::ArrayOf({1});
  const Variant target = std::move(moved);
  EXPECT_TRUE(moved.IsEmpty());  // NOLINT(bugprone-use-after-move): Empty is the contract
}

}  // namespace
}  // namespace platform
