import { ArrowLeft } from "lucide-react";
import { Prose, StillCard } from "../deck/card/pieces";
import { Page } from "../frame/AppBar";
import { useApp } from "../frame/appStore";
import { navigate } from "../lib/router";
import { Footnote, StepButtons, SummariesHead } from "../setup/SetupCard";
import { Button, IconButton } from "../ui/Button";
import { ClaudeSignInPanel, skippedSummariesText } from "./ClaudeSignIn";
import { nextSignInStep } from "./signIn";

const backToDeck = () => navigate("/");

export function SummariesScreen() {
  const step = nextSignInStep(useApp((state) => state.claudeAuth));
  return (
    <Page centred>
      <StillCard head={<SummariesHead />} title="Sign in for summaries">
        <Prose>
          Pelko puts a short summary and ready-made answers on each Claude card. It writes them with
          Haiku through Claude’s command-line tool, which has its own sign-in, separate from the
          desktop app. Same plan, no extra cost.
        </Prose>
        <ClaudeSignInPanel />
      </StillCard>
      <StepButtons>
        <IconButton
          variant="secondary"
          size="large"
          icon={ArrowLeft}
          label="Back to the deck"
          title="Back to the deck (Esc)"
          onClick={backToDeck}
        />
        <Button
          variant="primary"
          size="large"
          disabled={!step.done && !step.run}
          onClick={step.run ?? backToDeck}
        >
          {step.done ? "Back to the deck" : step.label}
        </Button>
      </StepButtons>
      <Footnote>
        {step.done
          ? "Claude summaries are ready. Any open Claude cards are updating now."
          : skippedSummariesText}
      </Footnote>
    </Page>
  );
}
