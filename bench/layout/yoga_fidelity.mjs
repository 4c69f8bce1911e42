// The random trees of layout-fidelity laid out by yoga-layout under node and
// compared box by box with Chromium's: prints how many agree within half a
// point. Trees are flex_css.h text; yoga-layout's defaults are the engine's.
import fs from 'node:fs';
import Yoga, {Align, Direction, Edge, FlexDirection, Justify, Wrap} from 'yoga-layout';

const {trees, chromium} = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const pageWidth = 1000;

function parse(text, at = {i: 0}) {
  const start = at.i;
  while (at.i < text.length && text[at.i] !== '[' && text[at.i] !== ']') ++at.i;
  const node = {css: text.slice(start, at.i).trim(), children: []};
  while (at.i < text.length && text[at.i] === '[') {
    ++at.i;
    node.children.push(parse(text, at));
    ++at.i; // ']'
    while (text[at.i] === ' ') ++at.i;
  }
  return node;
}

const aligns = {'auto': Align.Auto, 'flex-start': Align.FlexStart, 'center': Align.Center,
                'flex-end': Align.FlexEnd, 'stretch': Align.Stretch, 'space-between': Align.SpaceBetween,
                'space-around': Align.SpaceAround};
const justifies = {'flex-start': Justify.FlexStart, 'center': Justify.Center, 'flex-end': Justify.FlexEnd,
                   'space-between': Justify.SpaceBetween, 'space-around': Justify.SpaceAround,
                   'space-evenly': Justify.SpaceEvenly};
const directions = {'row': FlexDirection.Row, 'row-reverse': FlexDirection.RowReverse,
                    'column': FlexDirection.Column, 'column-reverse': FlexDirection.ColumnReverse};
const wraps = {'nowrap': Wrap.NoWrap, 'wrap': Wrap.Wrap, 'wrap-reverse': Wrap.WrapReverse};
const sides = {'top': Edge.Top, 'right': Edge.Right, 'bottom': Edge.Bottom, 'left': Edge.Left};
const length = v => (v === 'auto' || v.endsWith('%')) ? v : parseFloat(v);

function edges(node, set, value) {
  const w = value.split(/\s+/);
  const [t, r, b, l] = w.length === 1 ? [w[0], w[0], w[0], w[0]] : w.length === 2 ? [w[0], w[1], w[0], w[1]]
                     : w.length === 3 ? [w[0], w[1], w[2], w[1]] : w;
  set(Edge.Top, length(t)); set(Edge.Right, length(r)); set(Edge.Bottom, length(b)); set(Edge.Left, length(l));
}

function build(shape) {
  const n = Yoga.Node.create();
  for (const decl of shape.css.split(';')) {
    const colon = decl.indexOf(':');
    if (colon < 0) continue;
    const k = decl.slice(0, colon).trim(), v = decl.slice(colon + 1).trim();
    if (k === 'width') n.setWidth(length(v));
    else if (k === 'height') n.setHeight(length(v));
    else if (k === 'min-width') n.setMinWidth(length(v));
    else if (k === 'min-height') n.setMinHeight(length(v));
    else if (k === 'max-width') n.setMaxWidth(length(v));
    else if (k === 'max-height') n.setMaxHeight(length(v));
    else if (k === 'flex-grow') n.setFlexGrow(parseFloat(v));
    else if (k === 'flex-shrink') n.setFlexShrink(parseFloat(v));
    else if (k === 'flex-basis') n.setFlexBasis(length(v));
    else if (k === 'flex-direction') n.setFlexDirection(directions[v]);
    else if (k === 'flex-wrap') n.setFlexWrap(wraps[v]);
    else if (k === 'justify-content') n.setJustifyContent(justifies[v]);
    else if (k === 'align-items') n.setAlignItems(aligns[v]);
    else if (k === 'align-self') n.setAlignSelf(aligns[v]);
    else if (k === 'align-content') n.setAlignContent(aligns[v]);
    else if (k === 'margin') edges(n, (e, x) => n.setMargin(e, x), v);
    else if (k === 'padding') edges(n, (e, x) => n.setPadding(e, x), v);
    else if (k.startsWith('margin-')) n.setMargin(sides[k.slice(7)], length(v));
    else if (k.startsWith('padding-')) n.setPadding(sides[k.slice(8)], length(v));
    else throw new Error('unknown property ' + k);
  }
  shape.children.forEach((c, i) => n.insertChild(build(c), i));
  return n;
}

function boxes(n, x, y, out) {
  const l = n.getComputedLayout();
  x += l.left; y += l.top;
  out.push([x, y, l.width, l.height]);
  for (let i = 0; i < n.getChildCount(); ++i) boxes(n.getChild(i), x, y, out);
  return out;
}

let agreeing = 0;
trees.forEach((text, t) => {
  const root = build(parse(text));
  root.calculateLayout(pageWidth, undefined, Direction.LTR);
  const got = boxes(root, 0, 0, []), want = chromium[t];
  if (got.length === want.length &&
      got.every((b, i) => b.every((v, k) => Math.abs(v - want[i][k]) <= 0.5))) ++agreeing;
  root.freeRecursive();
});
console.log(`yoga ${agreeing} of ${trees.length} trees within 0.5 pt`);
