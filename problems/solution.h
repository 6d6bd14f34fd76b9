// A solution of a problem (CoVexRSSolution): one fix the host may show and apply. Built afresh
// by every EnumSolutions of its problem; describes itself through IVexRSItem by its kind.
#pragma once

#include <string>

#include <hivora/hivora.h>

#include "engine/object_base.h"

namespace hivora {

class RegistryProblem;

// Kinds of solution.
inline constexpr DWORD kSolutionNavigation = 1;
inline constexpr DWORD kSolutionRepair = 2;
inline constexpr DWORD kSolutionRepairTexts = 4;  // a repair as texts only
inline constexpr DWORD kSolutionDeletion = 8;

class CoVexRSSolution final : public ComObject<CoVexRSSolution, IVexRSSolution, IVexRSItem, IHivoraSolutionPath> {
 public:
  // A solution with a reference count of 0; null when memory runs out. The solution holds a
  // reference to its problem, so the problem stays usable for as long as the solution lives.
  // A repair keeps a copy of the candidate path at `candidateIndex` as the list then holds it
  // (the caller holds the problem's lock), so a later search that puts more paths in front
  // does not change which file it names.
  static CoVexRSSolution* New(DWORD kind, RegistryProblem* problem, DWORD candidateIndex);
  static std::span<const InterfaceEntry> InterfaceTable();

  // Sets "Call Delete Solution" to 1, by which a host recognises the deletion.
  HRESULT MarkAsDeletion();

  // ---- IVexRSSolution ----
  HRESULT STDMETHODCALLTYPE Apply(DWORD flags) override;
  HRESULT STDMETHODCALLTYPE GetProperty(BSTR name, DWORD* value) override;
  HRESULT STDMETHODCALLTYPE SetProperty(BSTR name, DWORD value) override;
  HRESULT STDMETHODCALLTYPE get_Status(DWORD* value) override;
  HRESULT STDMETHODCALLTYPE put_Status(DWORD value) override;

  // ---- IVexRSItem ----
  HRESULT STDMETHODCALLTYPE GetName(BSTR* text) override;
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* text) override;
  HRESULT STDMETHODCALLTYPE GetDetail(BSTR* text) override;
  HRESULT STDMETHODCALLTYPE GetWeight(DWORD* value) override;

  // ---- IHivoraSolutionPath ----
  HRESULT STDMETHODCALLTYPE GetCandidatePath(BSTR* path) override;

  DWORD Kind() const { return kind_; }
  RegistryProblem* Problem() const { return problem_; }
  DWORD CandidateIndex() const { return candidateIndex_; }
  // The candidate path a repair puts in place, kept from the solution's making; empty for the
  // other kinds, and when the problem held no candidate at the solution's index.
  const wchar_t* CandidatePath() const { return candidatePath_.c_str(); }

  DWORD status = 1;

 private:
  CoVexRSSolution(DWORD kind, RegistryProblem* problem, DWORD candidateIndex);
  ~CoVexRSSolution() override;
  friend class ComObject<CoVexRSSolution, IVexRSSolution, IVexRSItem, IHivoraSolutionPath>;

  // Text 820 with the candidate (or `candidateText`) and the candidate's file version.
  HRESULT RepairText(const wchar_t* candidateText, BSTR* text) const;

  DWORD kind_;
  RegistryProblem* problem_;
  DWORD candidateIndex_;
  std::wstring candidatePath_;
};

}  // namespace hivora
