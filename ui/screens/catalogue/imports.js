// The import dialog's rules: what a preview shows, by the server's answer.

export const UPLOAD_TIMEOUT = 120000;
export const COMMIT_TIMEOUT = 300000;

export const isProblem = (row) => Array.isArray(row?.errors) && row.errors.length > 0;

export function hasProblems(preview) {
  return (preview?.rows ?? []).some(isProblem);
}

// One line of the table: the row number, the problems when that column is
// shown, then the cells by column position.
export function tableLine(row, columns, withProblems) {
  const data = Array.isArray(row.data) ? row.data : [];
  const cells = columns.map((_, i) => (data[i] == null ? '' : String(data[i])));
  return [String(row.row ?? ''), ...(withProblems ? [isProblem(row) ? row.errors.join(' ') : ''] : []), ...cells];
}

export function importPaths(type, uuid) {
  const id = encodeURIComponent(uuid ?? '');
  return {
    template: `imports/${encodeURIComponent(type)}/template`,
    upload: `imports/${encodeURIComponent(type)}`,
    commit: `imports/${id}/commit`,
    failures: `imports/${id}/failures`,
  };
}
