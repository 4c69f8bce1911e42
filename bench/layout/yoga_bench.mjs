// The generated tree (JSON from layout-bench) laid out by yoga-layout under
// node: median ms of a first layout and of a relayout after one leaf changes.
import fs from 'node:fs';
import Yoga, {Direction, Edge, FlexDirection, Wrap} from 'yoga-layout';

const [file, runsText] = process.argv.slice(2);
const specs = JSON.parse(fs.readFileSync(file, 'utf8'));
const runs = Number(runsText);

function build() {
  const nodes = specs.map(s => {
    const n = Yoga.Node.create();
    n.setFlexDirection(s.row ? FlexDirection.Row : FlexDirection.Column);
    if (s.wrap) n.setFlexWrap(Wrap.Wrap);
    n.setFlexGrow(s.grow);
    if (s.width >= 0) n.setWidth(s.width);
    if (s.widthPercent >= 0) n.setWidthPercent(s.widthPercent);
    if (s.height >= 0) n.setHeight(s.height);
    n.setPadding(Edge.All, s.padding);
    n.setMargin(Edge.All, s.margin);
    return n;
  });
  specs.forEach((s, i) => s.children.forEach((c, k) => nodes[i].insertChild(nodes[c], k)));
  return nodes;
}

function checksum(n, x, y) {
  const l = n.getComputedLayout();
  x += l.left; y += l.top;
  let sum = x + y + l.width + l.height;
  for (let i = 0; i < n.getChildCount(); ++i) sum += checksum(n.getChild(i), x, y);
  return sum;
}

const median = v => v.slice().sort((a, b) => a - b)[Math.floor(v.length / 2)];
const full = [], relayout = [];
let sum = 0;
for (let r = 0; r < runs; ++r) {
  const nodes = build();
  let t = performance.now();
  nodes[0].calculateLayout(undefined, undefined, Direction.LTR);
  full.push(performance.now() - t);
  sum = checksum(nodes[0], 0, 0);
  const leaf = nodes[nodes.length - 1];
  for (let k = 0; k < 5; ++k) {
    leaf.setHeight(11 + (k + r) % 7);
    t = performance.now();
    nodes[0].calculateLayout(undefined, undefined, Direction.LTR);
    relayout.push(performance.now() - t);
  }
  nodes[0].freeRecursive();
}
console.log(`full ${median(full).toFixed(4)} relayout ${median(relayout).toFixed(4)} checksum ${sum.toFixed(1)}`);
