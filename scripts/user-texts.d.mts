export interface SourceText {
  /** Relative to the repository. */
  file: string;
  line: number;
  text: string;
}

export function cppTexts(source: string): Omit<SourceText, "file">[];
export function webTexts(source: string, file?: string): Omit<SourceText, "file">[];
export function shellTexts(source: string): Omit<SourceText, "file">[];
export function sourceTexts(): SourceText[];
