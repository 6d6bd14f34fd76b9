// A solution of a problem (CoVexRSSolution): one fix the host may show and apply. Built afresh
// by every EnumSolutions of its problem; describes itself through IVexRSItem by its kind.
#pragma once

#include <string>

#include <hivora/hivora.h>

#include "core/object_base.h"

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
  // A repair keeps the path of the problem's candidate at `candidateIndex` as it is now: a
  // later search puts more candidates in front, which must not change what it repairs with.
  static CoVexRSSolution* New(DWORD kind, RegistryProblem* problem, DWORD candidateIndex);
  // The solution behind an interface of this component; null for any other object.
  static CoVexRSSolution* FromUnknown(IUnknown* object);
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
  HRESULT STDMETHODCALLTYPE GetCandidateVersion(BSTR* version) override;

  DWORD Kind() const { return kind_; }
  RegistryProblem* Problem() const { return problem_; }
  DWORD CandidateIndex() const { return candidateIndex_; }
  // The candidate path a repair puts in place; empty for the other kinds, and when the
  // problem held no candidate at the solution's index when the solution was made.
  const wchar_t* CandidatePath() const { return candidatePath_.c_str(); }

  // A solution its own problem holds among its added solutions would keep the problem alive
  // for ever: the problem calls this, the solution gives up its reference, and the problem
  // clears the link (DetachProblem) before it goes.
  void LinkProblemWithoutReference();
  void DetachProblem();

  DWORD status = 1;

 private:
  CoVexRSSolution(DWORD kind, RegistryProblem* problem, DWORD candidateIndex);
  ~CoVexRSSolution() override;
  friend class ComObject<CoVexRSSolution, IVexRSSolution, IVexRSItem, IHivoraSolutionPath>;

  // Answers the identity query with this object, without a reference.
  HRESULT QueryAggregated(REFIID iid, void** out) override;

  // Text 820 with the candidate (or `candidateText`) and the candidate's file version.
  HRESULT RepairText(const wchar_t* candidateText, BSTR* text) const;

  DWORD kind_;
  RegistryProblem* problem_;
  DWORD candidateIndex_;
  std::wstring candidatePath_;
  bool holdsProblem_ = false;
};

// IID of the in-process identity query (FromUnknown); never answered across processes.
inline const IID IID_HivoraSolutionIdentity = {0x2F6E4B71, 0x9C3D, 0x4A85, {0xB1, 0x47, 0x5E, 0x0C, 0x93, 0xD2, 0x6A, 0x18}};

}  // namespace hivora
