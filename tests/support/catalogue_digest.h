// The whole content of a catalogue as text, for tests that compare the catalogues of
// different ways of running one search: every search with its blocks' figures, and every
// flow with all its figures (17 digits), by code. The row ids are left out: they number
// rows, they are not results.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <variant>

#include "catalogue/catalogue.h"

namespace test_support {

inline std::string catalogue_digest(const std::string& path) {
  auto opened = catalogue::Catalogue::open(path, catalogue::Catalogue::Access::read_only);
  if (auto* e = std::get_if<catalogue::CatalogueError>(&opened)) return "cannot open: " + e->message;
  const auto& c = *std::get<std::unique_ptr<catalogue::Catalogue>>(opened);
  std::string out;
  auto number = [](double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return std::string(text);
  };
  const auto searches = c.searches();
  if (!std::holds_alternative<std::vector<catalogue::SearchRecord>>(searches)) return "cannot list the searches";
  for (const auto& s : std::get<std::vector<catalogue::SearchRecord>>(searches)) {
    out += "search " + s.parameters + " " + std::to_string(s.blocks_done) + "/" + std::to_string(s.blocks) + "\n";
    const auto blocks = c.blocks(s.parameters);
    if (!std::holds_alternative<std::vector<catalogue::BlockRow>>(blocks)) return "cannot list the blocks";
    for (const auto& b : std::get<std::vector<catalogue::BlockRow>>(blocks)) {
      out += " block " + std::to_string(b.block) + " " + std::to_string(b.classes);
      for (auto n : b.counts) out += " " + std::to_string(n);
      out += "\n";
    }
  }
  const auto flows = c.flows(true);
  if (!std::holds_alternative<std::vector<search::FoundFlow>>(flows)) return "cannot list the flows";
  for (const auto& f : std::get<std::vector<search::FoundFlow>>(flows)) {
    const auto& k = f.confirmation;
    out += "flow " + search::case_code(f.flow) + " " + search::verdict_name(k.verdict) + " " + k.reason;
    for (double v : k.exponents) out += " " + number(v);
    for (double v : k.standard_errors) out += " " + number(v);
    out += " " + number(k.kaplan_yorke) + " " + number(k.mean_divergence) + " " + number(f.screen.exponent) + " " +
           number(f.screen.extent) + " " + number(f.screen.end_time) + "\n";
  }
  return out;
}

}  // namespace test_support
