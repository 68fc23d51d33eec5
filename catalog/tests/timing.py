"""Runs the catalog tests and prints how long each took (slowest first) after the usual report."""
import sys
import time
import unittest


class TimedResult(unittest.TextTestResult):
    def startTest(self, test):
        self._started = time.perf_counter()
        super().startTest(test)

    def stopTest(self, test):
        self.timings.append((time.perf_counter() - self._started, test.id()))
        super().stopTest(test)


def main(names):
    TimedResult.timings = []
    suite = unittest.defaultTestLoader.loadTestsFromNames(names)
    result = unittest.TextTestRunner(resultclass=TimedResult, verbosity=1).run(suite)
    for took, name in sorted(TimedResult.timings, reverse=True)[:8]:
        print(f"  {took:6.1f} s  {name}")
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
