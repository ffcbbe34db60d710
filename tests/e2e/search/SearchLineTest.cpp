// SPDX-License-Identifier: GPL-3.0-or-later
// A search over a line that is lost ends with the line's reason, not with an
// empty bus, and the next search finds the modules again once the device is
// back under its name, with the same controller (the window is not
// reopened).
#include <gtest/gtest.h>

#include <QTimer>

#include "e2e/search/BusJobFixture.h"
#include "threads/SearchThreads.h"

using namespace busjob;

namespace {

class SearchLine : public BusJobTest {
 protected:
  // A range search of group 0, stations 1 to 10; the records it reported.
  std::vector<TCfgRec> Search(TSearchThreadCtrl& sc, const std::function<void(const Event&)>& onEvent = {}) {
    rx->events.clear();
    rx->onEvent = onEvent;
    const TSel first(0, 1), start(0, 1), stop(0, 10);
    TSearchOptions opt;
    EXPECT_TRUE(sc.Start(ctrl.get(), rx.get(), &opt, &first, &start, &stop));
    EXPECT_TRUE(rx->WaitFor(tmSearchEnded));
    Pump(20);
    rx->onEvent = nullptr;
    return rx->Records();
  }
  QString Failure() const {
    const auto f = rx->Codes(tmSearchFailed);
    return f.empty() ? QString() : f.back().text;
  }
  void Replug() {
    std::string err;
    ASSERT_TRUE(sim().openPty(harness->devicePath(), harness->comName(), "", &err)) << err;
    ASSERT_TRUE(sim().start());
  }
};

TEST_F(SearchLine, ADeadLineEndsTheSearchWithItsReasonAndTheNextSearchFindsAllAgain) {
  ASSERT_NO_FATAL_FAILURE(StartBus({Module(0, 2), Module(0, 4), Module(0, 6), Module(0, 8)}, 50));
  TSearchThreadCtrl sc;
  EXPECT_EQ(Search(sc).size(), 4u);
  EXPECT_TRUE(Failure().isEmpty());

  // The adapter is unplugged: the pseudo-terminal closes and its name goes.
  sim().stop();
  QElapsedTimer t;
  t.start();
  EXPECT_TRUE(Search(sc).empty());
  EXPECT_LT(t.elapsed(), 5000) << "the search walked the dead line";
  EXPECT_TRUE(Failure().contains("(search stopped at")) << Failure().toStdString();
  EXPECT_TRUE(Failure().contains("Device gone")) << Failure().toStdString();

  // Plugged in again under the same name: the same controller finds it.
  ASSERT_NO_FATAL_FAILURE(Replug());
  EXPECT_EQ(Search(sc).size(), 4u) << Failure().toStdString();
  EXPECT_TRUE(Failure().isEmpty()) << Failure().toStdString();
}

TEST_F(SearchLine, ALineLostDuringTheSearchStopsItThere) {
  ASSERT_NO_FATAL_FAILURE(StartBus({Module(0, 2), Module(0, 4), Module(0, 6), Module(0, 8)}, 50));
  TSearchThreadCtrl sc;
  bool pulled = false;
  const auto records = Search(sc, [&](const Event& e) {
    if (!pulled && e.bRecord && e.rec.StnAddr == 4) {
      pulled = true;
      sim().stop();
    }
  });
  ASSERT_TRUE(pulled);
  EXPECT_EQ(records.size(), 2u);
  EXPECT_TRUE(Failure().contains("Device gone")) << Failure().toStdString();
  ASSERT_NO_FATAL_FAILURE(Replug());
  EXPECT_EQ(Search(sc).size(), 4u) << Failure().toStdString();
}

}  // namespace
