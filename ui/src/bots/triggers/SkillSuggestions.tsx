// The instructions field with its skill list: typing "/" or "skill://" at the
// end of a word offers the bot's enabled skills, and choosing one writes its link.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { TextField } from "../../components/fields";
import type { ManagedBotSkill } from "../skills_api";
import { insertSkill, matchingSkills, skillQuery } from "./skill_suggest";
import { SKILLS_FAILED, SKILLS_LOADING } from "./trigger_rules";

/// The bot's skills as the editor loaded them.
export type LoadedSkills = "loading" | "failed" | readonly ManagedBotSkill[];

function emptyText(skills: LoadedSkills): string {
  if (skills === "loading") return SKILLS_LOADING;
  if (skills === "failed") return SKILLS_FAILED;
  return skills.some((s) => s.enabled) ? "No matching skills." : "This bot has no enabled skills.";
}

export function SkillSuggestions(props: { value: string; onChange: (text: string) => void; skills: LoadedSkills; problem: string | null }) {
  const { value, onChange, skills } = props;
  const field = useRef<HTMLTextAreaElement | null>(null);
  const [caret, setCaret] = useState<number | null>(null);
  const [active, setActive] = useState(0);
  // The caret and text at which Escape closed the list; it opens again once either moves.
  const [closedAt, setClosedAt] = useState<string | null>(null);
  const [placeCaret, setPlaceCaret] = useState<number | null>(null);

  useEffect(() => {
    if (placeCaret === null || !field.current) return;
    field.current.focus();
    field.current.setSelectionRange(placeCaret, placeCaret);
    setPlaceCaret(null);
  }, [placeCaret]);

  const query = caret === null ? null : skillQuery(value, caret);
  const open = query !== null && closedAt !== `${caret}:${value}`;
  const shown = open && typeof skills !== "string" ? matchingSkills(skills, query.query) : [];
  const index = shown.length === 0 ? 0 : active % shown.length;

  const track = (el: HTMLTextAreaElement) => {
    field.current = el;
    setCaret(el.selectionStart === el.selectionEnd ? el.selectionStart : null);
  };

  const choose = (name: string) => {
    if (!query) return;
    const next = insertSkill(value, query, name);
    onChange(next.text);
    setCaret(next.caret);
    setPlaceCaret(next.caret);
    setActive(0);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (!open) return;
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      setClosedAt(`${caret}:${value}`);
    } else if (shown.length > 0 && (e.key === "ArrowDown" || e.key === "ArrowUp")) {
      e.preventDefault();
      setActive((index + (e.key === "ArrowDown" ? 1 : shown.length - 1)) % shown.length);
    } else if (shown.length > 0 && e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      choose(shown[index].name);
    }
  };

  return (
    <div className="trigger-instructions">
      <TextField
        multiline
        label="Instructions"
        placeholder="Tell the bot what to do when this event matches."
        hint="Type / or skill:// to insert a skill."
        error={props.problem}
        rows={6}
        value={value}
        aria-autocomplete="list"
        aria-expanded={open}
        onInput={(e) => { onChange(e.currentTarget.value); track(e.currentTarget); setActive(0); }}
        onKeyUp={(e) => { if (!["ArrowDown", "ArrowUp", "Enter", "Escape"].includes(e.key) || !open) track(e.currentTarget); }}
        onClick={(e) => track(e.currentTarget)}
        onFocus={(e) => track(e.currentTarget)}
        onKeyDown={onKeyDown}
      />
      {open && (shown.length === 0 ? (
        <p className="hint trigger-skill-empty" role="status">{emptyText(skills)}</p>
      ) : (
        <ul className="trigger-skill-list" role="listbox" aria-label="Skills">
          {shown.map((s, i) => (
            <li key={s.name} role="option" aria-selected={i === index} className={i === index ? "active" : undefined}
              onMouseDown={(e) => e.preventDefault()} onClick={() => choose(s.name)}>
              <span className="trigger-skill-name">{s.name}</span>
              {s.description && <span className="hint">{s.description}</span>}
            </li>
          ))}
        </ul>
      ))}
    </div>
  );
}
