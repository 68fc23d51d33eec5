// "Send feedback", or "Report: {label}" about one sound or pack.
import { useState } from "preact/hooks";
import { errorText } from "../../lib/values";
import { useMain } from "../../shared/main";
import { Dialog } from "../../shared/ui/Dialog";
import { Spinner } from "../../shared/ui/Spinner";

export const FEEDBACK_KINDS: readonly [string, string][] = [
  ["bug", "Something doesn't work"],
  ["wrong_category", "Wrong category / BPM / key"],
  ["bad_sound", "Bad sound (noise, clipping, silent)"],
  ["idea", "Idea or wish"],
  ["other", "Something else"],
];
export const FEEDBACK_THANKS = "Thanks! We'll look at it.";
const MESSAGE_MAX = 2000;

export interface FeedbackSubject {
  label: string;
  sampleId?: string;
  packId?: number;
}

export function FeedbackDialog({ about, initialKind, onClose }: { about?: FeedbackSubject; initialKind?: string; onClose: () => void }) {
  const { model, catalog } = useMain();
  const aboutSound = about?.sampleId !== undefined;
  const [kind, setKind] = useState(initialKind ?? (aboutSound ? "wrong_category" : "bug"));
  const [message, setMessage] = useState("");
  const [sending, setSending] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const send = async () => {
    setSending(true);
    setFailure(null);
    try {
      await catalog.feedback({ kind, message: message.trim(), sampleId: about?.sampleId, packId: about?.packId });
      onClose();
      model.showToast(FEEDBACK_THANKS);
    } catch (e) {
      setFailure(errorText(e));
      setSending(false);
    }
  };
  return (
    <Dialog
      title={about ? `Report: ${about.label}` : "Send feedback"}
      confirm="Send"
      confirmDisabled={sending || (!aboutSound && message.trim() === "")}
      onConfirm={() => void send()}
      onClose={onClose}
    >
      <label class="field-label">
        What is it about?
        <select class="field" value={kind} onChange={(e) => setKind(e.currentTarget.value)}>
          {FEEDBACK_KINDS.map(([value, label]) => (
            <option value={value} key={value}>
              {label}
            </option>
          ))}
        </select>
      </label>
      <textarea
        class="field"
        rows={4}
        maxLength={MESSAGE_MAX}
        placeholder={aboutSound ? "What's wrong with it? (optional)" : "Tell us what happened or what you'd like"}
        value={message}
        onInput={(e) => setMessage(e.currentTarget.value)}
      />
      {sending && <Spinner label="Sending" />}
      {failure && <p class="alert">{failure}</p>}
    </Dialog>
  );
}
