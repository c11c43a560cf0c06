/*
 * Checks TPfDataAdapter against small catalogues written by WriteCatalogue. Creating the adapter
 * loads the catalogue; a failed load is not thrown but shows in Loaded() and LoadError(). The
 * adapter then hands out category lines and profile lists, passes the current profile and item to
 * numbered observer slots, and forwards log text to a writer, holding it back while none is set.
 * The observer test records the calls in a list and compares their whole order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempTree.h"
#include "profiles/PFTools.h"
#include "profiles/PfDataAdapter.h"
#include "tasks/MediaInfo.h"

namespace {

// A program folder whose catalogue has two categories named "dup" and one named "solo";
// with brokenThird the third category refers to a missing profile file.
void WriteCatalogue(const TTempTree& tree, bool withCategories = true, bool brokenThird = false) {
  std::string cats;
  if (withCategories) {
    cats = R"(<a name="dup" icon="3" viewname="第一"><r href="p1.xml"/></a>
                  <b name="dup" icon="4" viewname="second"><r href="p2.xml"/></b>)";
    cats += brokenThird ? R"(<c name="solo" icon="5" viewname="x"><r href="gone.xml"/></c>)"
                        : R"(<c name="solo" icon="5" viewname="x"/>)";
  }
  tree.Write("Profile/general.xml", "<g><name>n</name><catalog>" + cats + "</catalog></g>");
  // Both profiles are written in every case, even when no category refers to them. No gone.xml is
  // written, which is what makes the broken variant fail.
  for (const char* p : {"p1", "p2"})
    tree.Write(std::string("Profile/") + p + ".xml",
               std::string("<p unique_id='1'><name>") + p +
                   "</name><full_name>f</full_name><desc>d</desc><icon>i</icon><catalog>c</catalog>"
                   "<ext_name items='mp4'>mp4</ext_name></p>");
}

}  // namespace

TEST(PfDataAdapter, CreationResolvesFoldersAndLoadsTheCatalogue) {
  TTempTree tree;
  WriteCatalogue(tree);
  const std::string app = tree.Dir();
  TPfDataAdapter adapter(app.substr(0, app.size() - 1));  // the trailing "/" is added
  EXPECT_TRUE(adapter.Loaded()) << adapter.LoadError();
  EXPECT_EQ(adapter.AppDir(), app);
  EXPECT_EQ(adapter.LibDirName(), "LibAV");
  EXPECT_EQ(adapter.Service().BaseDir(), app);
  EXPECT_EQ(adapter.OutputDir(), TPFTools::DefaultOutputDir());
  EXPECT_EQ(adapter.CurrentItem(), nullptr);
  adapter.SetOutputDir("/tmp/out");
  EXPECT_EQ(adapter.OutputDir(), "/tmp/out");

  const auto& categories = adapter.GetCategories();
  // Each line is name, icon and view name joined by commas, in catalogue order and with duplicates
  // kept.
  EXPECT_EQ(categories, (std::vector<std::string>{"dup,3,第一", "dup,4,second", "solo,5,x"}));
  // Compares addresses: both calls must hand out one stored list, not a new one each time.
  EXPECT_EQ(&adapter.GetCategories(), &categories);

  // Of the two categories named dup the first is found, hence p1. A known category without
  // profiles gives an empty list, an unknown name gives nullptr, and case matters.
  const TProfileList* dup = adapter.GetCategoryProfiles("dup");
  ASSERT_NE(dup, nullptr);
  ASSERT_EQ(dup->size(), 1u);
  EXPECT_EQ((*dup)[0]->Name, "p1");
  ASSERT_NE(adapter.GetCategoryProfiles("solo"), nullptr);
  EXPECT_TRUE(adapter.GetCategoryProfiles("solo")->empty());
  EXPECT_EQ(adapter.GetCategoryProfiles("Dup"), nullptr);
  EXPECT_EQ(adapter.GetCategoryProfiles(""), nullptr);
}

TEST(PfDataAdapter, EmptyAndFailedCatalogues) {
  TTempTree empty;
  WriteCatalogue(empty, false);
  TPfDataAdapter none(empty.Dir());
  EXPECT_TRUE(none.Loaded());
  EXPECT_TRUE(none.GetCategories().empty());
  EXPECT_EQ(&none.GetCategories(), &none.GetCategories());

  // A failed load keeps the categories finished before the fault and the reader's message.
  TTempTree broken;
  WriteCatalogue(broken, true, true);
  TPfDataAdapter partial(broken.Dir());
  EXPECT_FALSE(partial.Loaded());
  EXPECT_NE(partial.LoadError().find("Profile/gone.xml: cannot open file"), std::string::npos) << partial.LoadError();
  EXPECT_EQ(partial.GetCategories().size(), 2u);

  TTempTree nothing;
  TPfDataAdapter missing(nothing.Dir());
  EXPECT_NE(missing.LoadError().find("Profile/general.xml"), std::string::npos);
  EXPECT_TRUE(missing.GetCategories().empty());
}

TEST(PfDataAdapter, ObserversRunInSlotOrderSynchronously) {
  TTempTree tree;
  WriteCatalogue(tree);
  TPfDataAdapter adapter(tree.Dir());
  const TProfile& profile = *(*adapter.GetCategoryProfiles("dup"))[0];

  std::vector<std::string> calls;
  auto profileObserver = [&](const char* tag) {
    return [&calls, tag](const TProfile& p) { calls.push_back(std::string(tag) + ":" + p.Name); };
  };
  // Filled out of order; slot 3 filled twice keeps the last; slot 4 stays empty.
  EXPECT_TRUE(adapter.SetProfileObserver(5, profileObserver("5")));
  EXPECT_TRUE(adapter.SetProfileObserver(3, profileObserver("old3")));
  EXPECT_TRUE(adapter.SetProfileObserver(0, profileObserver("0")));
  EXPECT_TRUE(adapter.SetProfileObserver(3, profileObserver("3")));
  // Slot 1 logs through the service while the notification runs.
  EXPECT_TRUE(adapter.SetProfileObserver(1, [&](const TProfile& p) {
    calls.push_back("1:" + p.Name);
    adapter.AddLog("assigned " + p.Name);
  }));
  EXPECT_TRUE(adapter.SetProfileObserver(2, profileObserver("2")));
  // Valid slots run from 0 to 5; numbers outside that range are refused with false.
  EXPECT_FALSE(adapter.SetProfileObserver(6, profileObserver("6")));
  EXPECT_FALSE(adapter.SetProfileObserver(-1, profileObserver("-1")));
  adapter.SetLogWriter(
      [&](const std::string& text, bool replace) { calls.push_back(std::string(replace ? "set:" : "log:") + text); });

  adapter.SetCurrentProfile(profile);
  // The slot number decides the order, not the registration, which went 5, 3, 0, 3, 1, 2. The log
  // line of slot 1 stands before the call of slot 2, so the writer is called at once and not after
  // the round.
  EXPECT_EQ(calls, (std::vector<std::string>{"0:p1", "1:p1", "log:assigned p1", "2:p1", "3:p1", "5:p1"}));

  // A handler that replaces its own slot and a later one while it runs.
  calls.clear();
  adapter.SetProfileObserver(2, [&](const TProfile& p) {
    // This replaces the handler that is running, and the push_back below still uses its captures
    // afterwards. The adapter therefore has to keep the running handler alive, for instance by
    // calling a copy.
    adapter.SetProfileObserver(2, profileObserver("new2"));
    adapter.SetProfileObserver(5, profileObserver("new5"));
    calls.push_back("2:" + p.Name);
  });
  adapter.SetCurrentProfile(profile);
  adapter.SetCurrentProfile(profile);
  // In the first round slot 2 still runs the old handler but slot 5 already runs the new one: a
  // slot is read when its turn comes. The handler new2 first appears in the second round.
  EXPECT_EQ(calls, (std::vector<std::string>{"0:p1", "1:p1", "log:assigned p1", "2:p1", "3:p1", "new5:p1", "0:p1",
                                             "1:p1", "log:assigned p1", "new2:p1", "3:p1", "new5:p1"}));

  // Item observers see CurrentItem already set, also when it is none.
  calls.clear();
  TMediaInfo info;
  TMediaInfo* item = &info;
  std::vector<std::pair<int, TMediaInfo*>> seen;
  for (int slot : {4, 1, 0})
    adapter.SetItemObserver(slot, [&, slot](TMediaInfo* i) {
      EXPECT_EQ(adapter.CurrentItem(), i);
      seen.emplace_back(slot, i);
    });
  adapter.SetItemObserver(1, nullptr);  // an empty handler clears the slot
  adapter.SetCurrentItem(item);
  adapter.SetCurrentItem(nullptr);
  EXPECT_EQ(seen, (std::vector<std::pair<int, TMediaInfo*>>{{0, item}, {4, item}, {0, nullptr}, {4, nullptr}}));
  EXPECT_EQ(adapter.CurrentItem(), nullptr);
}

TEST(PfDataAdapter, LogLinesWaitForTheWriterAndArriveInOrder) {
  TTempTree tree;
  WriteCatalogue(tree);
  TPfDataAdapter adapter(tree.Dir());

  adapter.AddLog("lost by the replacement");
  // Replaces the text held back so far, so the line before it does not reach the writer. The empty
  // line added next still counts and shows up as a blank line.
  adapter.SetLog("start");
  adapter.AddLog("");
  adapter.AddLog("*** failure");

  std::string log;  // a minimal WriteLog
  auto writer = [&](const std::string& text, bool replace) {
    if (replace)
      log = text;
    else
      log += (log.empty() ? "" : "\n") + text;
  };
  adapter.SetLogWriter(writer);
  EXPECT_EQ(log, "start\n\n*** failure");

  adapter.AddLog("next");
  EXPECT_EQ(log, "start\n\n*** failure\nnext");
  adapter.SetLog("");
  EXPECT_EQ(log, "");

  // Unplugging keeps later lines for the next writer.
  adapter.SetLogWriter(nullptr);
  adapter.AddLog("kept");
  log = "other";
  // Held lines arrive as additions, not as a replacement, so the text already in the log stays.
  // Lines delivered before the unplugging are not sent again.
  adapter.SetLogWriter(writer);
  EXPECT_EQ(log, "other\nkept");
}
