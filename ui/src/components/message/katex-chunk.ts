// Loaded on demand: the math typesetter with its style sheet (and, through it, its fonts).
import katex from "katex";
import "katex/dist/katex.min.css";

export default katex;
