// Modal dialogs drawn with the immediate-mode GUI in the middle of the screen: a message with OK
// and an optional Cancel, a question with answer buttons, and a one-line text prompt.
//
// A dialog is a plain object. Its owner creates it inside a GUI pass (the dialog measures its
// texts with the skin current at that moment), calls ShowPop in every pass while it should be
// visible, and learns about clicks through the callback. A dialog never closes itself. When
// the screen size has changed since it was measured, ShowPop measures again (with the skin then
// current) and centres it anew, so the window fits the fonts it draws with. A text prompt's
// field has the keyboard from the first pass on.
//
// Owners hold dialogs by shared_ptr and keep a local copy while calling ShowPop, so that a
// callback that drops the owner's reference does not destroy the dialog under its own feet.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/math.h"

namespace driftace {

// A message and an OK button, with a Cancel button when its caption is not "".
class PopupBox {
public:
    using ButtonCallbackDelegate = std::function<void(int pButtonId)>;
    static constexpr int BUTTON_OK = 1;
    static constexpr int BUTTON_CANCEL = 2;

    // Runs inside a GUI pass, after the owner has made its skin current.
    PopupBox(std::string pTitle, std::string pButtonTextOK, std::string pButtonTextCancel, std::string pBodyText,
             ButtonCallbackDelegate pOnPopClickCallback);

    // Draws the window (id 0, caption "") at rectPopup; call once per GUI pass while visible.
    void ShowPop();
    // The window's content, in window coordinates; fires the callback.
    void DoWindowPop(int windowID);
    // Where BUTTON_OK or BUTTON_CANCEL is drawn, in window coordinates; add rectPopup's corner
    // for GUI pixels.
    engine::Rect ButtonRect(int pButtonId) const;

    engine::Rect rectPopup;
    std::string buttonTextOK;
    std::string buttonTextCancel;
    std::string bodyText;
    std::string popTitle;  // kept, never drawn
    ButtonCallbackDelegate onPopClickCallback;
    engine::Vec2 sizeBody;
    engine::Vec2 sizeButtonOK;
    engine::Vec2 sizeButtonCancel;
    int ButtonFontSizeDivisor = 14;
    int LabelFontSizeDivisor = 18;

private:
    // Sizes and place for the screen they were measured on.
    void Layout();
    engine::Vec2 laidOutFor_;
};

// A question with one or two answer buttons; the callback gets the button's index.
class PopupButtonBox {
public:
    using ButtonCallbackDelegate = std::function<void(int pButtonId)>;

    // pButtonText needs at least one caption; only the first two are drawn.
    PopupButtonBox(std::string pTitle, const std::vector<std::string>& pButtonText, std::string pBodyText,
                   ButtonCallbackDelegate pOnPopClickCallback);

    void ShowPop();
    void DoWindowPop(int windowID);
    // Where answer button 0 or 1 is drawn, in window coordinates (empty without that button).
    engine::Rect ButtonRect(int pButtonId) const;

    engine::Rect rectPopup;
    std::vector<std::string> buttonText;
    std::string bodyText;
    std::string popTitle;
    ButtonCallbackDelegate onPopClickCallback;
    engine::Vec2 sizeBody;
    std::vector<engine::Vec2> sizeButton;
    int ButtonFontSizeDivisor = 23;
    int LabelFontSizeDivisor = 18;

private:
    // Sizes and place for the screen they were measured on.
    void Layout();
    engine::Vec2 laidOutFor_;
};

// A prompt with a one-line text field (at most 16 characters), OK and an optional Cancel.
// OK hands back the edited text, Cancel the value the dialog was built with.
class PopupEditBox {
public:
    using ButtonCallbackDelegate = std::function<void(int pButtonId, const std::string& pTextValue)>;
    static constexpr int BUTTON_OK = 1;
    static constexpr int BUTTON_CANCEL = 2;
    // Longest text the field accepts, in characters (code points).
    static constexpr int MAX_TEXT_LENGTH = 16;

    PopupEditBox(std::string pTitle, std::string pButtonTextOK, std::string pButtonTextCancel, std::string pBodyText,
                 std::string pValue, ButtonCallbackDelegate pOnPopClickCallback);

    void ShowPop();
    void DoWindowPop(int windowID);

    engine::Rect rectPopup;
    std::string buttonTextOK;
    std::string buttonTextCancel;
    std::string bodyText;
    std::string popTitle;
    ButtonCallbackDelegate onPopClickCallback;
    engine::Vec2 sizeBody;
    engine::Vec2 sizeEditText;  // of the template "XXXXXXXXXXXXXX" in the text-field style
    engine::Vec2 sizeButtonOK;
    engine::Vec2 sizeButtonCancel;
    int ButtonFontSizeDivisor = 14;
    int LabelFontSizeDivisor = 18;
    int TextFieldFontSizeDivisor = 16;
    std::string editValueInitial;
    std::string editValueCurrent;

private:
    // Sizes and place for the screen they were measured on.
    void Layout();
    engine::Vec2 laidOutFor_;
    bool focusOnShow_ = true;
};

}  // namespace driftace
