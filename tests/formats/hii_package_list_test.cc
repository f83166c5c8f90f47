// HII package lists as the parser reads them: the string packages' languages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "formats/error.h"
#include "formats/hii_package_list.h"
#include "tests/smbios/hii_packages.h"

namespace {

using gazetteer_test::PackageList;
using gazetteer_test::StringPackage;
using gazetteer_test::Ucs2Block;

formats::HiiPackageList Parse(const std::vector<uint8_t> &list) {
  return formats::ParseHiiPackageList(list.data(), list.size());
}

TEST(HiiPackageList, StringPackagesKeepTheirLanguageAndStrings) {
  const formats::HiiPackageList list = Parse(PackageList(
      {StringPackage("en-US", Ucs2Block(u"One")), StringPackage("fr-FR", Ucs2Block(u"Un"))}));
  ASSERT_EQ(list.StringPackages.size(), 2u);
  EXPECT_EQ(list.StringPackages[1].Language, "fr-FR");
  EXPECT_EQ(list.StringPackages[0].Text.at(1), u"One");
  EXPECT_EQ(list.LastStringId, 1u);
}

// GetLanguages joins the languages with ';', so a language must be a tag.
TEST(HiiPackageList, LanguagesOtherThanTagsAreRefused) {
  for (const char *language : {"en;US", "\xE6;-FR", "en US"}) {
    SCOPED_TRACE(language);
    EXPECT_THAT([&] { Parse(PackageList({StringPackage(language, Ucs2Block(u"A"))})); },
                testing::ThrowsMessage<formats::Error>(testing::HasSubstr("not a language tag")));
  }
}

}  // namespace
