/** What the page reads of Unicode's confusables and scripts, from the build (`confusables.ts`). */
declare module "virtual:confusables" {
  /** The characters that people read as a full stop. */
  export const dots: string;
  /** The full stops of other scripts that are none of `dots`, read as dots between two names. */
  export const fullStops: string;
  /** The characters that a browser keeps in a host but that pass for Latin letters or digits. */
  export const latinLookalikes: Record<string, string>;
  /** Each character beyond ASCII that is confusable with ASCII text, with that text. */
  export const asciiLookalikes: Record<string, string>;
  /** Scripts by name, as `scriptRanges` numbers them. */
  export const scriptNames: string[];
  /** First code point, last code point and script of each run, in order; no Common or Inherited. */
  export const scriptRanges: number[];
}
