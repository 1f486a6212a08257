// The selected worktree's views: none of them shows on an empty home, so they
// load apart from the window's first screen.
export { ChangesPanel } from "../changes/ChangesPanel";
export { FileEditorPane } from "../files/FileEditorPane";
export { TerminalView } from "../terminal/TerminalView";
