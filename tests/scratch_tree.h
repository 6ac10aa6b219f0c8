// A fixture that builds folder trees for component discovery: the
// simulated machine on the development host, a temporary folder on drive
// C: under Windows.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "internal/components/component_anchors.h"
#include "internal/inventory/inventory_records.h"
#include "internal/base/winpath.h"
#include "internal/platform/testing/scratch_fs.h"
#include "tests/scratch_folder.h"

namespace qm::agent {

inline const std::string kPE = "MZ\x90\x00 test image";

class ScratchTreeTest : public ScratchFolderTest {
 protected:
  // The full path of a path below the scratch folder.
  std::string P(std::string_view rel) const { return winpath::Join({base_, rel}); }
  void MakeDir(std::string_view rel) {
    Error err = platform::testing::MakeDirs(P(rel));
    ASSERT_FALSE(err) << err.message();
  }
  void MakeFile(std::string_view rel, const std::string& bytes = kPE) {
    MakeDir(winpath::Dir(P(rel)).substr(base_.size()));
    Error err = platform::testing::WriteFileBytes(P(rel), bytes);
    ASSERT_FALSE(err) << err.message();
  }
  // False when the system cannot make the link (Windows without the right).
  bool MakeLink(std::string_view rel, std::string_view targetRel) {
    return !platform::testing::MakeSymlink(P(rel), P(targetRel));
  }
  // An anchor below the scratch folder, its marker made.
  installationAnchor Anchor(std::string name, std::string publisher, std::string_view rootRel,
                            std::string_view markerRel) {
    MakeFile(markerRel);
    return {std::move(name), std::move(publisher), P(rootRel), P(markerRel)};
  }
  // A path below the scratch folder as a relative path; any other as it is.
  std::string Rel(const std::string& path) const {
    return path.compare(0, base_.size() + 1, base_ + "\\") == 0 ? path.substr(base_.size() + 1) : path;
  }
  // Each entry as name|version|publisher|parent|file|version source, with
  // paths below the scratch folder.
  std::vector<std::string> Entries(const std::vector<Software>& list) const {
    std::vector<std::string> out;
    for (const Software& s : list) {
      EXPECT_EQ(s.Source, "component_file");
      if (!s.Evidence) {
        ADD_FAILURE() << s.Name << " without evidence";
        continue;
      }
      out.push_back(s.Name + "|" + s.Version + "|" + s.Publisher + "|" + s.Evidence->Parent + "|" +
                    Rel(s.Evidence->File) + "|" + Rel(s.Evidence->VersionSource));
    }
    return out;
  }
};

}  // namespace qm::agent
