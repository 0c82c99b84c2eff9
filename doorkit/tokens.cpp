#include "tokens.h"

namespace {

// The hooks of TokFeed, each called when set.
struct THooks : TTokHandler {
  const TTokHooks &H;
  void *Ctx;

  THooks(const TTokHooks &AHooks, void *ACtx) : H(AHooks), Ctx(ACtx) {}
  bool Controls() const { return H.Control != nullptr; }
  void Text(std::string_view ARun) { if (H.Text) H.Text(Ctx, ARun); }
  void Control(uint8_t AByte) { if (H.Control) H.Control(Ctx, AByte); }
  void Esc(uint8_t AFinal) { if (H.Esc) H.Esc(Ctx, AFinal); }
  void Csi(const TTokCsi &ACsi) { if (H.Csi) H.Csi(Ctx, ACsi); }
  void ExtraParam(const TTokCsi &ACsi, int32_t AValue) { if (H.ExtraParam) H.ExtraParam(Ctx, ACsi, AValue); }
  void StringStart(uint8_t AKind) { if (H.StringStart) H.StringStart(Ctx, AKind); }
  void StringData(std::string_view AData) { if (H.StringData) H.StringData(Ctx, AData); }
  void StringEnd(uint8_t AEnd) { if (H.StringEnd) H.StringEnd(Ctx, AEnd); }
  void MusicStart(uint8_t AForm) { if (H.MusicStart) H.MusicStart(Ctx, AForm); }
  void MusicData(std::string_view AData) { if (H.MusicData) H.MusicData(Ctx, AData); }
  void MusicEnd(uint8_t AEnd) { if (H.MusicEnd) H.MusicEnd(Ctx, AEnd); }
};

}  // namespace

void TokReset(TTokenizer &ATok) { ATok = TTokenizer{}; }

void TokFeed(TTokenizer &ATok, std::string_view AText, const TTokHooks &AHooks, void *ACtx) {
  THooks hooks(AHooks, ACtx);
  TokRead(ATok, AText, hooks);
}
