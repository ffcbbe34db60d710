// SPDX-License-Identifier: GPL-3.0-or-later
// The driver's reply wait during a walk, switched from the search's own
// progress reports: long where a module may answer, short over the silent
// addresses, so that a busy machine cannot make a module look silent and a
// walk of thousands of silent addresses still takes seconds.
#pragma once

#include <QRegularExpression>
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "e2e/search/BusJobFixture.h"

namespace busjob {

// The wait for a reply wherever a module answers: one that a busy machine
// cannot outlast. Tests of a few exchanges use it throughout.
constexpr int kAnswered = 250;
// The wait over the silent addresses of a walk: nothing can answer there,
// so it only has to be short.
constexpr int kSilent = 5;

// The address a progress report names (station 0: the whole group), or
// false for another report.
inline bool ProbedBy(const Event& e, Op& probed) {
  if (e.bRecord || e.code != tmSearchProgress) return false;
  static const QRegularExpression group(QStringLiteral("Group:(\\d+)")),
      station(QStringLiteral("Station:(\\d+)|  All"));
  const auto g = group.match(e.text), s = station.match(e.text);
  if (!s.hasMatch()) return false;
  probed = E(g.hasMatch() ? g.captured(1).toInt() : 0, s.captured(1).isEmpty() ? 0 : s.captured(1).toInt());
  return true;
}

// The search reports every address it probed and waits for the report, so
// the wait set here holds for the exchanges that come next, up to the next
// report: near(probed) says whether one of them may be answered. (The
// report, not the trace, tells where the walk is: a frame whose echo came
// late may not be traced yet.) The search starts at kAnswered: its first
// exchanges come before any report.
inline void PaceByReports(TVornCtrl& ctrl, Recorder& rx, std::function<bool(const Op&)> near) {
  // Set at every report: a quick search sets its own waits in between.
  auto pace = [&ctrl, near = std::move(near)](const Event& e) mutable {
    Op probed{};
    if (ProbedBy(e, probed)) ctrl.SetVornTimeout(near(probed) ? kAnswered : kSilent);
  };
  ctrl.SetVornTimeout(kAnswered);
  auto before = rx.onEvent;
  rx.onEvent = [pace, before](const Event& e) mutable {
    pace(e);
    if (before) before(e);
  };
}

// The group and station of every module on the simulated bus.
inline std::vector<std::pair<int, int>> ModuleAddresses(vornsim::Simulator& sim) {
  std::vector<std::pair<int, int>> at;
  for (int id : sim.moduleIds())
    if (const auto m = sim.info(id)) at.emplace_back(m->group, m->station);
  return at;
}

// Paces a walk whose enquiries are known: the long wait for the enquiry
// just reported (texts and master tests follow it) and the next three, so
// that a late echo of a silent address cannot run into a module's exchange.
// A walk that goes elsewhere than expected fails on its enquiries anyway.
inline void PaceWalk(TVornCtrl& ctrl, Recorder& rx, vornsim::Simulator& sim, const std::vector<Op>& walk) {
  const auto at = ModuleAddresses(sim);
  auto answers = [at](const Op& o) {
    return std::find(at.begin(), at.end(), std::make_pair(o.group, o.station)) != at.end();
  };
  PaceByReports(ctrl, rx, [walk, answers, pos = size_t(0)](const Op& probed) mutable {
    const auto it = std::find(walk.begin() + qsizetype(pos), walk.end(), probed);
    if (it != walk.end()) pos = size_t(it - walk.begin());
    bool near = false;
    for (size_t i = pos; i <= pos + 3 && i < walk.size(); ++i) near = near || answers(walk[i]);
    return near;
  });
}

}  // namespace busjob
