// One line per goal, beside the figure measured in this run:
//   goal <what>: <figure> (aim <limit>) met | not met
// Every benchmark prints its goals through this, so that `make bench` shows
// them in one shape.

const shown = (x, unit) => `${x < 10 ? x.toFixed(2) : x.toFixed(1)}${unit}`;

export function goal(what, figure, limit, { unit = '', above = false } = {}) {
  const met = Number.isFinite(figure) && (above ? figure >= limit : figure <= limit);
  const aim = `${above ? '≥' : '≤'} ${shown(limit, unit)}`;
  const value = Number.isFinite(figure) ? shown(figure, unit) : 'not measured';
  console.log(`goal ${what}: ${value} (aim ${aim}) ${met ? 'met' : 'not met'}`);
  return met;
}

export const median = (xs) => percentile(xs, 50);

// The nearest-rank percentile of a list of numbers.
export function percentile(xs, p) {
  const sorted = [...xs].sort((a, b) => a - b);
  return sorted[Math.max(0, Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1))];
}
